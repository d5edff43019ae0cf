#pragma once

#include <cstddef>
#include <cstdint>

namespace tiffproof {

// Whole-row additions for the area resampler: one source row's samples added
// column by column into per-sample accumulators, many samples per
// instruction. first: the accumulator is set instead of added to, so it
// needs no clearing. 16-bit rows are native 16-bit words at any byte
// address. The sums are exact: the caller keeps them below 2^32 (32-bit
// accumulators) by the row counts and weights it adds.
namespace column_sums {

// acc[i] (+)= row[i], the rows wholly inside a box (weight 1).
void addPlain8(const uint8_t* row, size_t n, uint32_t* acc, bool first);
void addPlain16(const uint8_t* row, size_t n, uint32_t* acc, bool first);
// acc[i] (+)= weight x row[i], a box's two edge rows.
void addWeighted8(const uint8_t* row, size_t n, uint32_t weight, uint32_t* acc, bool first);
void addWeighted16(const uint8_t* row, size_t n, uint32_t weight, uint64_t* acc, bool first);

// out[i] = inner x plain[i] + edge[i]: a column's vertical sum, its plain
// rows weighing inner units each.
void combine8(const uint32_t* plain, const uint32_t* edge, size_t n, uint32_t inner, uint64_t* out);
void combine16(const uint32_t* plain, const uint64_t* edge, size_t n, uint32_t inner, uint64_t* out);

}  // namespace column_sums
}  // namespace tiffproof
