// Plain loops the compiler vectorises (this file is built with -O3; check
// with -fopt-info-vec-optimized), each also built for AVX2 and picked at
// load time where the processor has it.
#include "column_sums.h"

#include <cstring>

// Not under the sanitizers: the clones' resolver runs while the program is
// being loaded, before their runtime is ready, and crashes it.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define TIFFPROOF_WITH_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define TIFFPROOF_WITH_AVX2
#endif

namespace tiffproof {
namespace column_sums {

static inline uint16_t word(const uint8_t* row, size_t i) {
    uint16_t v;
    std::memcpy(&v, row + 2 * i, 2);
    return v;
}

TIFFPROOF_WITH_AVX2 void addPlain8(const uint8_t* __restrict row, size_t n, uint32_t* __restrict acc, bool first) {
    if (first) {
        for (size_t i = 0; i < n; ++i) acc[i] = row[i];
    } else {
        for (size_t i = 0; i < n; ++i) acc[i] += row[i];
    }
}

TIFFPROOF_WITH_AVX2 void addPlain16(const uint8_t* __restrict row, size_t n, uint32_t* __restrict acc, bool first) {
    if (first) {
        for (size_t i = 0; i < n; ++i) acc[i] = word(row, i);
    } else {
        for (size_t i = 0; i < n; ++i) acc[i] += word(row, i);
    }
}

TIFFPROOF_WITH_AVX2 void addWeighted8(const uint8_t* __restrict row, size_t n, uint32_t weight,
                                      uint32_t* __restrict acc, bool first) {
    if (first) {
        for (size_t i = 0; i < n; ++i) acc[i] = weight * row[i];
    } else {
        for (size_t i = 0; i < n; ++i) acc[i] += weight * row[i];
    }
}

TIFFPROOF_WITH_AVX2 void addWeighted16(const uint8_t* __restrict row, size_t n, uint32_t weight,
                                       uint64_t* __restrict acc, bool first) {
    if (first) {
        for (size_t i = 0; i < n; ++i) acc[i] = static_cast<uint64_t>(weight) * word(row, i);
    } else {
        for (size_t i = 0; i < n; ++i) acc[i] += static_cast<uint64_t>(weight) * word(row, i);
    }
}

TIFFPROOF_WITH_AVX2 void combine8(const uint32_t* __restrict plain, const uint32_t* __restrict edge, size_t n,
                                  uint32_t inner, uint64_t* __restrict out) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint64_t>(inner) * plain[i] + edge[i];
}

TIFFPROOF_WITH_AVX2 void combine16(const uint32_t* __restrict plain, const uint64_t* __restrict edge, size_t n,
                                   uint32_t inner, uint64_t* __restrict out) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint64_t>(inner) * plain[i] + edge[i];
}

}  // namespace column_sums
}  // namespace tiffproof
