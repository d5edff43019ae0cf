#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tiffproof {

// SHA-256 (FIPS 180-4), for telling whether a profile is the one an earlier
// preview was made with; not for anything secret.
class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t size);
    // The digest as 64 lower-case hexadecimal digits; the object is spent.
    std::string hexDigest();

private:
    void block(const uint8_t* p);
    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pendingSize_ = 0;
    uint64_t totalBytes_ = 0;
};

// The SHA-256 of the file at path, as hexDigest gives it; empty when it
// cannot be read.
std::string sha256OfFile(const std::string& path);

}  // namespace tiffproof
