// Rows of a separated job's composite, put together from its plates.
#include "plate_set_reader.h"

#include <cstring>
#include <utility>

#include "../common/error.h"
#include "../common/input_file.h"

namespace tiffproof {

PlateSetReader::PlateSetReader(const std::vector<PlateSource>& plates, uint32_t width, uint32_t height,
                               uint16_t samples, uint16_t bits)
    : width_(width), samples_(samples), bits_(bits) {
    for (const PlateSource& source : plates) {
        Plate p;
        p.source = source;
        // "m": no memory mapping, as for any input: a mapped plate would count
        // every page read in the resident size.
        p.tif = openTiffInput(source.path, "rm");
        if (!p.tif) throw TiffproofError("无法打开印版 TIFF: " + source.path);
        // 1-bit rows come packed, as stored: each bit goes straight into its
        // composite sample, never through a byte per pixel of its own.
        if (source.bits == 1) {
            if (TIFFIsTiled(p.tif.get())) throw TiffproofError("不支持分块存储的 1 位印版: " + source.path);
            p.reader = RowReader::openPacked(p.tif.get(), height);
        } else {
            p.reader = RowReader::open(p.tif.get(), width, height, 1, source.bits);
        }
        p.row.assign(p.reader->outputBytes(), 0);
        plates_.push_back(std::move(p));
    }
}

size_t PlateSetReader::outputBytes() const { return static_cast<size_t>(width_) * samples_ * (bits_ / 8); }

bool PlateSetReader::readRow(uint32_t y, uint8_t* out) {
    std::memset(out, 0, outputBytes());
    bool read = true;
    for (Plate& p : plates_) {
        if (!p.reader->readRow(y, p.row.data())) {
            read = false;
            continue;
        }
        place(p, out);
    }
    return read;
}

namespace {

// Each bit of a packed row as off or on in its sample of the composite.
template <typename T>
void placeBits(const uint8_t* packed, uint32_t width, size_t samples, size_t sample, uint32_t off, uint32_t on,
               uint8_t* out) {
    const T values[2] = {static_cast<T>(off), static_cast<T>(on)};
    uint8_t* to = out + sample * sizeof(T);
    for (uint32_t x = 0; x < width; ++x, to += samples * sizeof(T)) {
        std::memcpy(to, &values[(packed[x >> 3] >> (7 - (x & 7))) & 1], sizeof(T));
    }
}

}  // namespace

void PlateSetReader::place(const Plate& plate, uint8_t* out) const {
    const PlateSource& s = plate.source;
    if (s.bits == 1) {
        const uint32_t full = bits_ == 16 ? 65535u : 255u;
        // Set bits are ink when 0 is white; spots are stored as full - ink.
        uint32_t set = s.minIsWhite ? full : 0, clear = full - set;
        if (s.storedInverted) std::swap(set, clear);
        if (bits_ == 16) {
            placeBits<uint16_t>(plate.row.data(), width_, samples_, s.sample, clear, set, out);
        } else {
            placeBits<uint8_t>(plate.row.data(), width_, samples_, s.sample, clear, set, out);
        }
        return;
    }
    const uint32_t storedMax = s.bits == 16 ? 65535u : 255u;
    const uint32_t outMax = bits_ == 16 ? 65535u : 255u;
    const uint32_t scale = s.bits == 16 || bits_ == 8 ? 1u : 257u;
    const uint8_t* row = plate.row.data();
    for (uint32_t x = 0; x < width_; ++x) {
        uint32_t v = 0;
        if (s.bits == 16) {
            uint16_t w = 0;
            std::memcpy(&w, row + size_t{x} * 2, 2);
            v = w;
        } else {
            v = row[x];
        }
        uint32_t ink = (s.minIsWhite ? v : storedMax - v) * scale;
        if (s.storedInverted) ink = outMax - ink;
        const size_t at = static_cast<size_t>(x) * samples_ + s.sample;
        if (bits_ == 16) {
            const auto w = static_cast<uint16_t>(ink);
            std::memcpy(out + at * 2, &w, 2);
        } else {
            out[at] = static_cast<uint8_t>(ink);
        }
    }
}

}  // namespace tiffproof
