#include "chain_evaluator.h"

#include <lcms2_plugin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "../../common/worker_threads.h"
#include "engine_layout.h"
#include "evaluator_stages.h"

namespace tiffproof {

using namespace evaluator;
using engine_layout::pipelineOf;

ChainEvaluator::~ChainEvaluator() = default;

namespace {

// n pixels of packed samples (bytes each) into a block of 16-bit codes.
const uint8_t* loadBlock(const uint8_t* in, size_t n, uint32_t channels, uint32_t bytes, Block& block) {
    if (bytes == 1) {
        for (size_t p = 0; p < n; ++p) {
            for (uint32_t i = 0; i < channels; ++i) block.code[i][p] = static_cast<uint16_t>(in[i] * 257u);
            in += channels;
        }
    } else {
        for (size_t p = 0; p < n; ++p) {
            for (uint32_t i = 0; i < channels; ++i) std::memcpy(&block.code[i][p], in + 2 * i, 2);
            in += channels * 2;
        }
    }
    return in;
}

// The last stage's n pixels as packed samples, codes or reals rounded as
// the engine's output formatter does.
uint8_t* storeBlock(const Block& block, size_t n, uint32_t channels, uint32_t bytes, bool isCode, uint8_t* out) {
    for (size_t p = 0; p < n; ++p) {
        for (uint32_t i = 0; i < channels; ++i) {
            const uint16_t v =
                isCode ? block.code[i][p] : saturateWord(static_cast<double>(block.real[i][p]) * 65535.0);
            if (bytes == 1) {
                *out++ = static_cast<uint8_t>(to8From16(v));
            } else {
                std::memcpy(out, &v, 2);
                out += 2;
            }
        }
    }
    return out;
}

}  // namespace

void ChainEvaluator::run(const uint8_t* in, uint8_t* out, size_t count) const {
    Block a, b;
    for (size_t done = 0; done < count; done += kBlock) {
        const size_t n = std::min(kBlock, count - done);
        in = loadBlock(in, n, inChannels_, bytes_, a);
        Block* cur = &a;
        Block* next = &b;
        for (const auto& s : stages_) {
            s->eval(*cur, *next, n);
            std::swap(cur, next);
        }
        out = storeBlock(*cur, n, outChannels_, bytes_, finalIsCode_, out);
    }
}

namespace {

using Pixels = std::vector<std::vector<uint16_t>>;

// The corners of the input cube (of its first ten channels).
void addCorners(uint32_t channels, Pixels& pixels) {
    const uint32_t cornerChannels = std::min<uint32_t>(channels, 10);
    for (uint32_t m = 0; m < (1u << cornerChannels); ++m) {
        std::vector<uint16_t> px(channels, 0);
        for (uint32_t i = 0; i < cornerChannels; ++i) px[i] = (m >> i) & 1 ? 0xffff : 0;
        pixels.push_back(std::move(px));
    }
}

// The grid of the first colour table, and the most inputs any table has.
void tableShape(cmsPipeline* lut, uint32_t& gridPoints, uint32_t& tableInputs) {
    gridPoints = 17;
    tableInputs = 0;
    for (cmsStage* s = cmsPipelineGetPtrToFirstStage(lut); s; s = cmsStageNext(s)) {
        if (cmsStageType(s) != cmsSigCLutElemType) continue;
        const auto* data = static_cast<const _cmsStageCLutData*>(cmsStageData(s));
        if (!data || !data->Params) continue;
        if (tableInputs == 0) gridPoints = std::max<uint32_t>(2, data->Params->nSamples[0]);
        tableInputs = std::max<uint32_t>(tableInputs, cmsStageInputChannels(s));
    }
}

// Every node of a grid of gridPoints per channel up to about 100 000 of
// them; beyond that every few.
void addNodes(uint32_t channels, uint32_t gridPoints, Pixels& pixels) {
    uint64_t nodes = 1;
    for (uint32_t i = 0; i < channels; ++i) nodes = std::min<uint64_t>(nodes * gridPoints, 1ull << 40);
    const uint64_t step = std::max<uint64_t>(1, nodes / 100000);
    for (uint64_t n = 0; n < nodes; n += step) {
        std::vector<uint16_t> px(channels);
        uint64_t rest = n;
        for (uint32_t i = 0; i < channels; ++i) {
            const uint32_t node = static_cast<uint32_t>(rest % gridPoints);
            rest /= gridPoints;
            px[i] = static_cast<uint16_t>(std::floor(node * 65535.0 / (gridPoints - 1) + 0.5));
        }
        pixels.push_back(std::move(px));
    }
}

// Gray and single-channel ramps, and seeded random pixels.
void addRampsAndNoise(uint32_t channels, uint32_t bytes, Pixels& pixels) {
    const uint32_t rampStep = bytes == 1 ? 257 : 64;
    for (uint32_t v = 0; v <= 65535; v += rampStep) {
        pixels.emplace_back(channels, static_cast<uint16_t>(v));
        for (uint32_t c = 0; c < channels; ++c) {
            std::vector<uint16_t> px(channels, 0);
            px[c] = static_cast<uint16_t>(v);
            pixels.push_back(std::move(px));
        }
    }
    std::mt19937 random(20261215);
    for (int n = 0; n < 4096; ++n) {
        std::vector<uint16_t> px(channels);
        for (uint16_t& s : px) s = static_cast<uint16_t>(random() & 0xffff);
        pixels.push_back(std::move(px));
    }
}

// The pixels both evaluators must agree on, as 16-bit codes per channel
// (reduced to 8 bits for 8-bit formats): the corners of the input cube,
// every node of the first colour table's grid, gray and single-channel
// ramps, and seeded random pixels.
std::vector<uint8_t> proofPixels(cmsPipeline* lut, uint32_t channels, uint32_t bytes) {
    Pixels pixels;
    uint32_t gridPoints = 0, tableInputs = 0;
    tableShape(lut, gridPoints, tableInputs);
    addCorners(channels, pixels);
    addNodes(channels, gridPoints, pixels);
    addRampsAndNoise(channels, bytes, pixels);
    // Interpolating an n-input table visits about 2^n cells' corners, in the
    // engine and in the evaluator alike: the number of pixels checked shrinks
    // with that cost, so a 15-ink table costs as much to check as a CMYK one
    // with 2^11 times as many pixels (the check is a second line; each stage
    // is accepted by its own argument above).
    const size_t budget = std::max<size_t>(512, size_t{1} << (22 - std::min<uint32_t>(tableInputs, 13)));
    if (pixels.size() > budget) {
        Pixels kept;
        kept.reserve(budget);
        for (size_t i = 0; i < budget; ++i) kept.push_back(std::move(pixels[i * pixels.size() / budget]));
        pixels.swap(kept);
    }
    std::vector<uint8_t> packed(pixels.size() * channels * bytes);
    uint8_t* p = packed.data();
    for (const auto& px : pixels) {
        for (uint16_t s : px) {
            if (bytes == 1) {
                *p++ = static_cast<uint8_t>((s + 128) / 257);
            } else {
                std::memcpy(p, &s, 2);
                p += 2;
            }
        }
    }
    return packed;
}

}  // namespace

bool ChainEvaluator::matchesEngine(cmsHTRANSFORM transform, std::string& reason) const {
    const std::vector<uint8_t> in = proofPixels(pipelineOf(transform), inChannels_, bytes_);
    const size_t count = in.size() / (inChannels_ * bytes_);
    const size_t inBytes = inChannels_ * bytes_, outBytes = outChannels_ * bytes_;
    std::vector<uint8_t> engine(count * outBytes), ours(engine.size());
    // The engine copies its one-pixel cache per call, so pieces of the
    // comparison may run on several threads with one transform.
    forChunks(workers_, count, 2048, [&](size_t begin, size_t end) {
        const size_t n = end - begin;
        cmsDoTransform(transform, &in[begin * inBytes], &engine[begin * outBytes], static_cast<cmsUInt32Number>(n));
        run(&in[begin * inBytes], &ours[begin * outBytes], n);
    });
    if (engine != ours) {
        reason = "与引擎结果不一致";
        return false;
    }
    return true;
}

std::unique_ptr<ChainEvaluator> ChainEvaluator::create(cmsHTRANSFORM transform, uint32_t inChannels,
                                                       uint32_t outChannels, uint32_t bytesPerSample,
                                                       std::string& reason, bool selfCheck, unsigned workers) {
    if (!transform || inChannels == 0 || inChannels > kMaxChannels || outChannels == 0 || outChannels > kMaxChannels ||
        (bytesPerSample != 1 && bytesPerSample != 2)) {
        reason = "不支持的格式";
        return nullptr;
    }
    std::unique_ptr<ChainEvaluator> e(new ChainEvaluator);
    e->inChannels_ = inChannels;
    e->outChannels_ = outChannels;
    e->bytes_ = bytesPerSample;
    e->workers_ = std::max(1u, workers);
    if (!e->compile(transform, reason) || (selfCheck && !e->matchesEngine(transform, reason))) return nullptr;
    return e;
}

namespace {
void passThrough(const cmsFloat32Number in[], cmsFloat32Number out[], const cmsStage* stage) {
    std::memmove(out, in, cmsStageOutputChannels(stage) * sizeof(cmsFloat32Number));
}
}  // namespace

bool ChainEvaluator::appendUnknownStageForTest(cmsHTRANSFORM transform) {
    if (!engineVersionChecked()) return false;
    cmsPipeline* lut = pipelineOf(transform);
    const cmsUInt32Number ch = cmsPipelineOutputChannels(lut);
    cmsStage* stage = _cmsStageAllocPlaceholder(nullptr, static_cast<cmsStageSignature>(0x74657374), ch, ch,
                                                passThrough, nullptr, nullptr, nullptr);
    return stage && cmsPipelineInsertStage(lut, cmsAT_END, stage);
}

}  // namespace tiffproof
