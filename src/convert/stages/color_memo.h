#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tiffproof {

// Remembers the chain's result for recently seen source colours. The chain
// is a pure function of the packed source samples, so a remembered result is
// exactly what the engine would give again; press files repeat colours (flat
// tints, type, paper white) and each needs the engine only once.
// Direct-mapped: a colour evicts whatever shared its slot, so memory stays
// fixed however many colours a file holds.
class ColorMemo {
public:
    // The chain: converts count packed source pixels, returns their results
    // (valid until the next call).
    using Chain = std::function<const uint8_t*(const uint8_t* in, size_t count)>;

    // Pixels of up to eight bytes on either side (keys and results are held
    // in one 64-bit word each).
    static bool fits(size_t keyBytes, size_t valueBytes) {
        return keyBytes >= 1 && keyBytes <= 8 && valueBytes >= 1 && valueBytes <= 8;
    }

    ColorMemo(size_t keyBytes, size_t valueBytes, unsigned slotBits = 16);

    // Fills out with the chain's result for each of the count pixels in in,
    // sending only the colours not remembered (each once) through chain.
    void apply(const uint8_t* in, size_t count, uint8_t* out, const Chain& chain);

private:
    enum : uint8_t { kEmpty, kPending, kFilled };
    struct Slot {
        uint64_t key = 0;
        uint64_t value = 0;  // the result, or the pending miss's index
        uint8_t state = kEmpty;
    };

    size_t keyBytes, valueBytes;
    unsigned shift;
    std::vector<Slot> slots;
    std::vector<uint8_t> misses;  // packed source pixels to convert
    std::vector<uint64_t> keys;   // per pixel: its source samples
    std::vector<size_t> from;     // per pixel: its slot, then its miss index or kHit
    std::vector<size_t> pendingSlots;
};

}  // namespace tiffproof
