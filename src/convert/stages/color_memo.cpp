/*
 * Answers each row of packed source pixels from a fixed, direct-mapped table of remembered chain
 * results, so only colours it has not remembered reach the chain. apply makes three passes over
 * the row: it hashes every key to a slot, then looks each one up, marking hits and queueing
 * misses, then calls the chain once and fills both the pending slots and the missed outputs from
 * its results.
 */
#include "color_memo.h"

#include <cstring>
#include <limits>

namespace tiffproof {

namespace {
// Marks in from a pixel already served from its slot; a real miss index is always below count, so
// it cannot be taken for one.
constexpr size_t kHit = std::numeric_limits<size_t>::max();
}

ColorMemo::ColorMemo(size_t keyBytes_, size_t valueBytes_, unsigned slotBits)
    : keyBytes(keyBytes_), valueBytes(valueBytes_), shift(64 - slotBits), slots(size_t{1} << slotBits) {}

void ColorMemo::apply(const uint8_t* in, size_t count, uint8_t* out, const Chain& chain) {
    misses.resize(count * keyBytes);
    from.resize(count);
    pendingSlots.clear();
    keys.resize(count);
    // Keys and slots first, with the slots prefetched: the lookups below
    // then wait for memory once per row, not once per pixel.
    for (size_t j = 0; j < count; ++j) {
        uint64_t key = 0;
        std::memcpy(&key, in + j * keyBytes, keyBytes);
        keys[j] = key;
        // Fibonacci hashing: the top bits of the product mix every key byte.
        from[j] = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift);
        __builtin_prefetch(&slots[from[j]]);
    }
    size_t missCount = 0;
    for (size_t j = 0; j < count; ++j) {
        const uint64_t key = keys[j];
        Slot& s = slots[from[j]];
        if (s.key == key && s.state == kFilled) {
            std::memcpy(out + j * valueBytes, &s.value, valueBytes);
            from[j] = kHit;
            continue;
        }
        // A pending slot holds in value the miss index of the same key seen earlier in this row,
        // so this pixel reuses that miss instead of adding another.
        if (s.key == key && s.state == kPending) {  // repeated within this call
            from[j] = static_cast<size_t>(s.value);
            continue;
        }
        std::memcpy(&misses[missCount * keyBytes], in + j * keyBytes, keyBytes);
        from[j] = missCount;
        // A slot already pending for another key stays with it: this pixel still gets its own
        // miss, but its result is not remembered.
        if (s.state != kPending) {
            s = Slot{key, missCount, kPending};
            pendingSlots.push_back(static_cast<size_t>(&s - slots.data()));
        }
        ++missCount;
    }
    if (missCount == 0) return;

    const uint8_t* results = chain(misses.data(), missCount);
    for (size_t i : pendingSlots) {
        Slot& s = slots[i];
        const size_t m = static_cast<size_t>(s.value);
        // The copy fills only valueBytes of the word, so it is cleared first to leave no part of
        // the miss index behind.
        s.value = 0;
        std::memcpy(&s.value, results + m * valueBytes, valueBytes);
        s.state = kFilled;
    }
    for (size_t j = 0; j < count; ++j) {
        if (from[j] != kHit) std::memcpy(out + j * valueBytes, results + from[j] * valueBytes, valueBytes);
    }
}

}  // namespace tiffproof
