// Compares the fast evaluator with cmsDoTransform on transforms built from
// every ICC profile given on the command line: each profile as a source
// into built-in sRGB and a CMYK partner, and as a destination from them,
// intents 0 and 1 with black point compensation, 8 and 16 bits. Pixels:
// every code of each channel alone, then a million seeded random pixels.
// Prints one line per transform the evaluator takes or declines, and the
// totals; exits 1 on any differing byte.
//
//   evaluator_sweep CMYK_PARTNER.icc PROFILE...

#include <lcms2.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/handles.h"
#include "convert/evaluator/chain_evaluator.h"

using namespace tiffproof;

namespace {

// One transform to test: source and destination profile paths, the intent passed to
// cmsCreateTransform, and the bytes per channel, 1 or 2.
struct Job {
    std::string from, to;  // "" is built-in sRGB
    uint32_t intent, bytes;
};

// An empty path opens the built-in sRGB profile; a file that cannot be opened gives a null handle.
ProfilePtr open(const std::string& path) {
    return ProfilePtr(path.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromFile(path.c_str(), "r"));
}

// Device link, named colour and abstract profiles are dropped, since main pairs each profile with
// a partner as a plain source or destination.
bool usable(cmsHPROFILE p) {
    const cmsProfileClassSignature c = cmsGetDeviceClass(p);
    return c != cmsSigLinkClass && c != cmsSigNamedColorClass && c != cmsSigAbstractClass;
}

// For each channel in turn, every code from 0 to 255 (or 65535) with the other channels at 0, then
// a million random pixels, 16-bit values low byte first; for 3 channels at 8 bits that is 768 ramp
// pixels plus 1000000 random ones.
std::vector<uint8_t> pixels(uint32_t channels, uint32_t bytes) {
    std::vector<uint8_t> px;
    const uint32_t levels = bytes == 1 ? 256 : 65536;
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t v = 0; v < levels; ++v) {
            for (uint32_t k = 0; k < channels; ++k) {
                const uint32_t s = k == c ? v : 0;
                px.push_back(static_cast<uint8_t>(s & 0xff));
                if (bytes == 2) px.push_back(static_cast<uint8_t>(s >> 8));
            }
        }
    }
    // The fixed seed gives every job and every run the same random bytes, so a difference can be
    // reproduced.
    std::mt19937 random(20261215);
    const size_t random_bytes = size_t{1000000} * channels * bytes;
    for (size_t i = 0; i < random_bytes; ++i) px.push_back(static_cast<uint8_t>(random()));
    return px;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: evaluator_sweep CMYK_PARTNER.icc PROFILE...\n");
        return 2;
    }
    // Each usable profile is paired with built-in sRGB and with the CMYK partner, in both
    // directions, at two intents and two depths: 16 jobs per profile.
    const std::vector<std::string> partners = {"", argv[1]};
    std::vector<Job> jobs;
    for (int i = 2; i < argc; ++i) {
        // The profile is opened here only to check it; each job opens its own handles in the
        // worker, so no profile handle is shared between threads.
        ProfilePtr p = open(argv[i]);
        if (!p || !usable(p.get())) {
            std::printf("skipped %s\n", argv[i]);
            continue;
        }
        for (const std::string& partner : partners) {
            for (uint32_t intent : {0u, 1u}) {
                for (uint32_t bytes : {1u, 2u}) {
                    jobs.push_back({argv[i], partner, intent, bytes});
                    jobs.push_back({partner, argv[i], intent, bytes});
                }
            }
        }
    }
    // next hands out job indices: each worker takes one with an atomic increment until the list
    // runs out, so no two threads take the same job.
    std::atomic<size_t> next{0}, taken{0}, declined{0}, unbuilt{0}, differing{0};
    std::atomic<uint64_t> compared{0};
    std::mutex printing;
    auto worker = [&] {
        for (size_t j; (j = next++) < jobs.size();) {
            const Job& job = jobs[j];
            ProfilePtr from = open(job.from), to = open(job.to);
            const uint32_t inCh = cmsChannelsOf(cmsGetColorSpace(from.get()));
            const uint32_t outCh = cmsChannelsOf(cmsGetColorSpace(to.get()));
            // The formats carry only the channel count and byte width, with no colour space bits.
            const cmsUInt32Number inFormat = CHANNELS_SH(inCh) | BYTES_SH(job.bytes);
            const cmsUInt32Number outFormat = CHANNELS_SH(outCh) | BYTES_SH(job.bytes);
            TransformPtr t(cmsCreateTransform(from.get(), inFormat, to.get(), outFormat, job.intent,
                                              cmsFLAGS_BLACKPOINTCOMPENSATION));
            const std::string name = (job.from.empty() ? "sRGB" : job.from) + " -> " +
                                     (job.to.empty() ? "sRGB" : job.to) + " intent " + std::to_string(job.intent) +
                                     ", " + std::to_string(job.bytes * 8) + " bits";
            // A transform Little CMS could not build is counted but not printed.
            if (!t) {
                ++unbuilt;
                continue;
            }
            std::string reason;
            // create fills reason when it declines the transform.
            auto fast = ChainEvaluator::create(t.get(), inCh, outCh, job.bytes, reason);
            if (!fast) {
                ++declined;
                std::lock_guard<std::mutex> lock(printing);
                std::printf("declined (%s): %s\n", reason.c_str(), name.c_str());
                continue;
            }
            ++taken;
            const std::vector<uint8_t> in = pixels(inCh, job.bytes);
            // count is the number of pixels; engine and ours each receive count times outCh times
            // bytes.
            const size_t count = in.size() / (inCh * job.bytes);
            std::vector<uint8_t> engine(count * outCh * job.bytes), ours(engine.size());
            cmsDoTransform(t.get(), in.data(), engine.data(), static_cast<cmsUInt32Number>(count));
            fast->run(in.data(), ours.data(), count);
            size_t d = 0;
            // Differences are counted per output byte, not per pixel.
            for (size_t i = 0; i < engine.size(); ++i) d += engine[i] != ours[i];
            differing += d;
            compared += count;
            // Lines are printed under the mutex so output from different threads does not
            // interleave.
            std::lock_guard<std::mutex> lock(printing);
            std::printf("taken, %zu differing bytes: %s\n", d, name.c_str());
        }
    };
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0, so at least one worker runs.
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    std::printf(
        "transforms: %zu taken, %zu declined, %zu the engine could not build; %llu pixels compared, "
        "%zu differing bytes\n",
        taken.load(), declined.load(), unbuilt.load(), static_cast<unsigned long long>(compared.load()),
        differing.load());
    // Any differing byte makes the exit status 1; declined and unbuilt transforms do not.
    return differing == 0 ? 0 : 1;
}
