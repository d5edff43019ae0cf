// Reading a sample data file: its lines one at a time, each line handed to
// the CGATS reader or read as the simple format, each sample to an intake.
#include "sample_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

#include "../common/input_file.h"
#include "cgats_reader.h"

namespace tiffproof {

void SampleIntake::add(const ColorSample& sample) {
    if (usableOnly_) {
        // Lines without all of L*, a*, b* are left out silently, as lines of
        // other lengths are; complete lines out of range are counted.
        if (sample.labCount < 3) return;
        if (!plausibleSample(sample)) {
            ++implausible_;
            return;
        }
    }
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
        blocks_.emplace_back();
        blocks_.back().reserve(kBlock);
    }
    blocks_.back().push_back(sample);
}

void SampleIntake::restart() {
    blocks_.clear();
    implausible_ = 0;
}

void SampleIntake::finish() {
    size_t count = samples_.size();
    for (const std::vector<ColorSample>& block : blocks_) count += block.size();
    samples_.reserve(count);
    // Each block is released as soon as it is copied.
    for (std::vector<ColorSample>& block : blocks_) {
        samples_.insert(samples_.end(), block.begin(), block.end());
        std::vector<ColorSample>().swap(block);
    }
    blocks_.clear();
}

namespace {

// Hands take each line of the file at fd (without its '\n') and its number
// from 1, split as std::getline splits a file: a last line without a '\n'
// counts, nothing after a final '\n' does. A read error ends the file, as it
// ends getline. Returns the last line's number. Only a line that spans two
// blocks is copied.
template <typename Take>
size_t forEachLine(int fd, Take&& take) {
    std::string pending;  // the start of a line an earlier block began
    char block[1 << 16];
    size_t number = 0;
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const char* at = block;
        const char* const end = block + n;
        while (const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) {
            if (pending.empty()) {
                take(std::string_view(at, static_cast<size_t>(newline - at)), ++number);
            } else {
                pending.append(at, newline);
                take(std::string_view(pending), ++number);
                pending.clear();
            }
            at = newline + 1;
        }
        pending.append(at, end);
    }
    if (!pending.empty()) take(std::string_view(pending), ++number);
    return number;
}

// A line of the simple format: channels device values in percent, then up
// to L*, a*, b*. False when it does not start with channels numbers. in is
// reused from line to line.
bool simpleSample(std::istringstream& in, std::string_view line, int channels, ColorSample& sample) {
    in.clear();
    in.str(std::string(line));
    double v;
    while (sample.channels < channels && in >> v) {
        sample.deviceValues[sample.channels++] = static_cast<float>(v / 100.0);
    }
    while (sample.labCount < 3 && in >> v) sample.lab[sample.labCount++] = static_cast<float>(v);
    return sample.channels == channels;
}

bool readSamples(const std::string& path, const SampleDevice& device, SampleIntake& intake) {
    const FileDescriptor fd = openRegularFile(path);
    if (!fd) return false;
    const int channels = device.channels;
    if (channels < 1 || channels > ColorSample::kMaxChannels) return true;
    CgatsReader cgats(path, device, intake);
    std::istringstream in;
    const size_t last = forEachLine(fd.get(), [&](std::string_view line, size_t number) {
        if (cgats.line(line, number)) return;
        ColorSample sample;
        if (simpleSample(in, line, channels, sample)) intake.add(sample);
    });
    cgats.finish(last);
    intake.finish();
    return true;
}

}  // namespace

bool readColorSamples(const std::string& path, const SampleDevice& device, std::vector<ColorSample>& samples) {
    SampleIntake intake(samples, false);
    return readSamples(path, device, intake);
}

bool readUsableSamples(const std::string& path, const SampleDevice& device, std::vector<ColorSample>& samples,
                       size_t& implausible) {
    SampleIntake intake(samples, true);
    const bool opened = readSamples(path, device, intake);
    implausible = intake.implausible();
    return opened;
}

}  // namespace tiffproof
