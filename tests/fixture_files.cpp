/*
 * Builds test inputs on disk and in memory: temporary directories, interleaved 8- or 16-bit images
 * written to and read back from TIFF through libtiff, hand-laid TIFF headers and truncated files,
 * lcms2 profiles and device links built from a simple ink model, and Photoshop image-resource
 * blocks. writeTiff calls writePage once per page, and writePage sets tags from the Image and
 * TiffOptions before cutting the pixels into strips or tiles. The CMYK profile samples
 * forwardSampler and reverseSampler into CLUT pipelines, and both samplers share one LabRgb pair
 * of transforms. Resource blocks are big-endian byte vectors, meant to be concatenated by joined
 * and stored in TiffOptions::photoshop.
 */
#include "fixture_files.h"

#include <dirent.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixtures {

using tiffproof::ProfilePtr;

// mkdtemp replaces the XXXXXX in place with a unique suffix and creates the directory, so dir_ is
// only set once the directory exists.
TempDir::TempDir() {
    char tmpl[] = "/tmp/tiffproof-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
}

TempDir::~TempDir() {
    // Removal goes through the shell with the path in single quotes. A failure is only reported,
    // because a destructor must not throw.
    const std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
}

// readdir gives entries in no set order, so they are sorted to let tests compare listings exactly.
// A directory that cannot be opened yields an empty list.
std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TempDir::entries() const { return directoryEntries(dir_); }

// index counts samples, not bytes. For 16-bit images the byte offset is twice that, and memcpy
// reads the word without assuming alignment.
uint32_t Image::at(uint32_t x, uint32_t y, uint16_t s) const {
    const size_t i = index(x, y, s);
    if (bits == 8) return data[i];
    uint16_t v;
    std::memcpy(&v, &data[i * 2], 2);
    return v;
}

// v is cut to the sample width: set(x, y, s, 300) on an 8-bit image stores 44, which is 300 mod
// 256.
void Image::set(uint32_t x, uint32_t y, uint16_t s, uint32_t v) {
    const size_t i = index(x, y, s);
    if (bits == 8) {
        data[i] = static_cast<uint8_t>(v);
    } else {
        const uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(&data[i * 2], &w, 2);
    }
}

// The buffer is zero-filled and holds width * height * samples * bits / 8 bytes. bits is expected
// to be 8 or 16, since bits / 8 rounds any other width down.
Image makeImage(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits) {
    Image img;
    img.width = width;
    img.height = height;
    img.samples = samples;
    img.bits = bits;
    img.data.assign(static_cast<size_t>(width) * height * samples * (bits / 8), 0);
    return img;
}

Image noiseImage(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits, uint32_t seed) {
    Image img = makeImage(width, height, samples, bits);
    uint32_t state = seed;
    for (uint8_t& b : img.data) {
        // A linear congruential step runs once per byte and keeps the top 8 bits of the state. The
        // same seed always gives the same bytes, and each byte of a 16-bit sample is drawn
        // separately.
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return img;
}

namespace {

// Sets every tag of one directory from image and options, then writes the pixels. libtiff needs
// the layout tags (size, samples, planar configuration, tiling) before the first TIFFWriteTile or
// TIFFWriteScanline.
void writePage(TIFF* tif, const Image& image, const TiffOptions& options) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    if (!options.omitSamplesTags) {
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bits);
    }
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, options.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // Photometric is chosen in this order: minIsWhite, then the image's own value, then a guess
    // from the sample count. For example, 5 samples gives separated, 3 gives RGB and 2 gives
    // min-is-black.
    uint16_t photometric = image.photometric;
    if (options.minIsWhite) {
        photometric = PHOTOMETRIC_MINISWHITE;
    } else if (!photometric) {
        photometric = image.samples >= 4   ? PHOTOMETRIC_SEPARATED
                      : image.samples == 3 ? PHOTOMETRIC_RGB
                                           : PHOTOMETRIC_MINISBLACK;
    }
    // colour is how many samples the photometric interpretation itself uses. Any samples beyond it
    // must be declared as extra samples; separated data with 5 samples, for example, leaves one
    // extra.
    const bool threeColour = photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR ||
                             photometric == PHOTOMETRIC_CIELAB || photometric == PHOTOMETRIC_ICCLAB;
    const uint16_t colour = photometric == PHOTOMETRIC_SEPARATED ? 4 : threeColour ? 3 : 1;
    // JPEG YCbCr mode overrides photometric and compression. JPEGCOLORMODE_RGB makes libtiff take
    // RGB rows and convert them to YCbCr itself.
    if (options.jpegYCbCr) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, options.compression);
    }
    if (!image.extraSamples.empty()) {
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(image.extraSamples.size()),
                     image.extraSamples.data());
    } else if (!options.omitSamplesTags && image.samples > colour) {
        std::vector<uint16_t> kinds(image.samples - colour, EXTRASAMPLE_UNSPECIFIED);
        if (image.extraSamples.size() == kinds.size()) kinds = image.extraSamples;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(kinds.size()), kinds.data());
    }
    if (image.inkSet) TIFFSetField(tif, TIFFTAG_INKSET, image.inkSet);
    // A palette image gets a linear gray colormap, the same ramp for red, green and blue. For 8
    // bits that is 256 entries, with entry i = i * 65535 / 255.
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> ramp(size_t{1} << image.bits);
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint16_t>(i * 65535 / (ramp.size() - 1));
        TIFFSetField(tif, TIFFTAG_COLORMAP, ramp.data(), ramp.data(), ramp.data());
    }
    // Uncompressed YCbCr is written with 1 by 1 subsampling, so one pixel is one full sample set,
    // as the interleaved image holds it.
    if (photometric == PHOTOMETRIC_YCBCR && !options.jpegYCbCr) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    if (options.sampleFormat) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, options.sampleFormat);
    if (!options.inkNames.empty()) {
        TIFFSetField(tif, TIFFTAG_INKNAMES, static_cast<uint16_t>(options.inkNames.size()), options.inkNames.data());
    }
    if (options.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, options.orientation);
    if (options.xResolution > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, options.xResolution);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, options.yResolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, options.resolutionUnit);
    }
    if (options.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, options.predictor);
    // Tiles take precedence over strips. JPEG output falls back to 16 rows per strip when neither
    // tiles nor rowsPerStrip are given.
    if (options.tileSize) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, options.tileSize);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, options.tileSize);
    } else if (options.rowsPerStrip) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, options.rowsPerStrip);
    } else if (options.jpegYCbCr) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    }
    if (!options.photoshop.empty()) {
        TIFFSetField(tif, TIFFTAG_PHOTOSHOP, static_cast<uint32_t>(options.photoshop.size()), options.photoshop.data());
    }
    if (!options.icc.empty()) {
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(options.icc.size()), options.icc.data());
    }
    // With separate planes each pass writes one sample per pixel. Contiguous data makes a single
    // pass with all samples per pixel.
    const size_t bytes = image.bits / 8;
    const uint16_t planes = options.separatePlanes ? image.samples : 1;
    const uint16_t perPixel = options.separatePlanes ? 1 : image.samples;
    // One plane of one region, copied out of the interleaved image.
    auto extract = [&](uint16_t plane, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, std::vector<uint8_t>& out) {
        // out is zero-filled first and only pixels inside the image are copied, so tiles that hang
        // over the right or bottom edge are padded with zeros. Width 10 with tile 8, for example,
        // gives a second tile with 2 real columns and 6 zero ones.
        out.assign(static_cast<size_t>(w) * h * perPixel * bytes, 0);
        for (uint32_t y = 0; y < h && y0 + y < image.height; ++y) {
            for (uint32_t x = 0; x < w && x0 + x < image.width; ++x) {
                for (uint16_t s = 0; s < perPixel; ++s) {
                    const uint16_t sample = options.separatePlanes ? plane : s;
                    std::memcpy(&out[((static_cast<size_t>(y) * w + x) * perPixel + s) * bytes],
                                &image.data[image.index(x0 + x, y0 + y, sample) * bytes], bytes);
                }
            }
        }
    };
    std::vector<uint8_t> buffer;
    // All strips or tiles of plane 0 are written before those of plane 1, which is the order
    // separate planes are stored in.
    for (uint16_t plane = 0; plane < planes; ++plane) {
        if (options.tileSize) {
            for (uint32_t y = 0; y < image.height; y += options.tileSize) {
                for (uint32_t x = 0; x < image.width; x += options.tileSize) {
                    extract(plane, x, y, options.tileSize, options.tileSize, buffer);
                    if (TIFFWriteTile(tif, buffer.data(), x, y, 0, plane) < 0) throw std::runtime_error("tile");
                }
            }
        } else {
            for (uint32_t y = 0; y < image.height; ++y) {
                extract(plane, 0, y, image.width, 1, buffer);
                // A zero-width image has empty rows, and nothing is written for them.
                if (!buffer.empty() && TIFFWriteScanline(tif, buffer.data(), y, plane) < 0) {
                    throw std::runtime_error("scanline");
                }
            }
        }
    }
}

}  // namespace

// Mode "w8" makes libtiff write BigTIFF instead of classic TIFF.
void writeTiff(const std::string& path, const Image& image, const TiffOptions& options) {
    TIFF* tif = TIFFOpen(path.c_str(), options.bigTiff ? "w8" : "w");
    if (!tif) throw std::runtime_error("cannot write " + path);
    writePage(tif, image, options);
    // Each extra page is noise of (width / 2 + 1) by (height / 2 + 1), written with default
    // options and seed 77 + page. TIFFWriteDirectory first ends the page before it.
    for (int page = 0; page < options.extraPages; ++page) {
        TIFFWriteDirectory(tif);
        writePage(tif, noiseImage(image.width / 2 + 1, image.height / 2 + 1, image.samples, image.bits, 77 + page),
                  TiffOptions{});
    }
    // TIFFClose writes the last directory.
    TIFFClose(tif);
}

// Reads the tags back into an Image, then reads the pixels row by row, each row as one scanline of
// sample plane 0, which is the layout of contiguous files.
Image readTiff(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) throw std::runtime_error("cannot read " + path);
    uint16_t compression = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // Asks libtiff's JPEG codec to return RGB rather than the stored YCbCr, so a jpegYCbCr file
    // reads back as ordinary RGB.
    if (compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    Image img;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &img.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &img.bits);
    // Absent tags keep the Image defaults: photometric and inkSet stay 0, and extraSamples stays
    // empty.
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &img.photometric);
    TIFFGetField(tif, TIFFTAG_INKSET, &img.inkSet);
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds)) img.extraSamples.assign(kinds, kinds + count);
    img.data.assign(static_cast<size_t>(img.width) * img.height * img.samples * (img.bits / 8), 0);
    // Row y starts at y * rowBytes and holds all samples interleaved. For example, width 3 with 4
    // samples at 16 bits gives 24 bytes per row.
    const size_t rowBytes = static_cast<size_t>(img.width) * img.samples * (img.bits / 8);
    for (uint32_t y = 0; y < img.height; ++y) {
        if (TIFFReadScanline(tif, &img.data[y * rowBytes], y, 0) < 0) throw std::runtime_error("read " + path);
    }
    TIFFClose(tif);
    return img;
}

// Takes two calls: the first, with no buffer, only reports the size, and the second fills a buffer
// of that size.
std::vector<uint8_t> profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size)) throw std::runtime_error("profile size");
    std::vector<uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) throw std::runtime_error("profile save");
    return bytes;
}

void saveProfile(cmsHPROFILE profile, const std::string& path) {
    if (!cmsSaveProfileToFile(profile, path.c_str())) throw std::runtime_error("cannot save " + path);
}

// Starts from default TiffOptions and applies change, so a table entry only has to state what
// differs.
TiffOptions tiffOptions(const std::function<void(TiffOptions&)>& change) {
    TiffOptions o;
    change(o);
    return o;
}

// The layout is the 8 header bytes, a 2-byte entry count, 12 bytes per entry (tag, type, count,
// value), then 4 zero bytes that end the chain of directories. Numbers are appended in host byte
// order.
std::string classicTiffHeader(const std::vector<IfdEntry>& entries) {
    std::string bytes("II\x2a\x00\x08\x00\x00\x00", 8);
    const auto count = static_cast<uint16_t>(entries.size());
    bytes.append(reinterpret_cast<const char*>(&count), 2);
    for (const IfdEntry& e : entries) {
        bytes.append(reinterpret_cast<const char*>(&e.tag), 2);
        bytes.append(reinterpret_cast<const char*>(&e.type), 2);
        bytes.append(reinterpret_cast<const char*>(&e.count), 4);
        bytes.append(reinterpret_cast<const char*>(&e.value), 4);
    }
    bytes.append(4, '\0');
    return bytes;
}

std::string directoryFirstTiff(const Image& image, uint32_t rowsPresent) {
    const uint32_t rowBytes = image.width * image.samples;
    // Photometric comes from the sample count alone, as in writePage.
    const uint16_t photometric = image.samples >= 4   ? PHOTOMETRIC_SEPARATED
                                 : image.samples == 3 ? PHOTOMETRIC_RGB
                                                      : PHOTOMETRIC_MINISBLACK;
    constexpr uint32_t kEntries = 10;
    // The offsets table starts right after the directory, at 8 + 2 + 10 * 12 + 4 = 134. The
    // offsets take 4 bytes per row and the byte counts another 4, so pixels begin at 134 + 8 *
    // height, which is 166 for 4 rows.
    const uint32_t tables = 8 + 2 + kEntries * 12 + 4;  // the strip offsets, then their byte counts
    const uint32_t pixels = tables + 8 * image.height;
    // Entries with a count of image.height carry the offset of their table rather than a value.
    // kEntries must match the number of entries listed here, or every computed offset is wrong.
    const std::string head = classicTiffHeader({{256, 4, 1, image.width},
                                                {257, 4, 1, image.height},
                                                {258, 3, 1, 8},
                                                {259, 3, 1, COMPRESSION_NONE},
                                                {262, 3, 1, photometric},
                                                {273, 4, image.height, tables},
                                                {277, 3, 1, image.samples},
                                                {278, 4, 1, 1},
                                                {279, 4, image.height, tables + 4 * image.height},
                                                {284, 3, 1, PLANARCONFIG_CONTIG}});
    std::string bytes = head;
    // Row y's strip starts at pixels + y * rowBytes. For 4 rows of width 3 with 4 samples, that is
    // 166, 178, 190 and 202.
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint32_t offset = pixels + y * rowBytes;
        bytes.append(reinterpret_cast<const char*>(&offset), 4);
    }
    for (uint32_t y = 0; y < image.height; ++y) bytes.append(reinterpret_cast<const char*>(&rowBytes), 4);
    // Only rowsPresent rows of pixels follow, while the tables describe all rows, so the strips
    // after those point past the end of the file. rowsPresent must not exceed image.height.
    bytes.append(reinterpret_cast<const char*>(image.data.data()), static_cast<size_t>(rowBytes) * rowsPresent);
    return bytes;
}

// The whole file is read as bytes, in binary mode so nothing is translated.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Binary mode writes text byte for byte, newlines included.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

namespace {

// Simple ink model: each of C, M, Y absorbs its complement, K darkens all;
// paper and full ink are not ideal, so black point compensation matters.
constexpr double kPaper = 0.95, kDarkest = 0.06;
void cmykToRgb(const double cmyk[4], double rgb[3]) {
    for (int i = 0; i < 3; ++i) rgb[i] = kDarkest + (kPaper - kDarkest) * (1.0 - cmyk[i]) * (1.0 - cmyk[3]);
}

// Both samplers share this through their cargo pointer. The profiles are declared before the
// transforms, so they already exist when the transforms are built from them.
struct LabRgb {
    ProfilePtr lab{cmsCreateLab4Profile(nullptr)};
    ProfilePtr srgb{cmsCreate_sRGBProfile()};
    tiffproof::TransformPtr toLab{
        cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0)};
    tiffproof::TransformPtr toRgb{
        cmsCreateTransform(lab.get(), TYPE_Lab_DBL, srgb.get(), TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0)};
};

// lcms2 calls this for each CLUT grid node with 16-bit inputs, and it writes the node's Lab in
// lcms2's 16-bit encoding. Returning 1 lets sampling go on.
int forwardSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    auto* t = static_cast<LabRgb*>(cargo);
    double cmyk[4], rgb[3];
    for (int i = 0; i < 4; ++i) cmyk[i] = in[i] / 65535.0;
    cmykToRgb(cmyk, rgb);
    cmsCIELab lab;
    cmsDoTransform(t->toLab.get(), rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

// Inverse of cmykToRgb: converts Lab to sRGB, undoes the paper and darkest values, clamps the
// result to 0..1, then gives K as much as possible.
int reverseSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    auto* t = static_cast<LabRgb*>(cargo);
    cmsCIELab lab;
    cmsLabEncoded2Float(&lab, in);
    double rgb[3];
    cmsDoTransform(t->toRgb.get(), &lab, rgb, 1);
    for (double& v : rgb) v = std::min(1.0, std::max(0.0, (v - kDarkest) / (kPaper - kDarkest)));
    // K takes the lightest channel's shortfall, and C, M and Y the rest. For example, rgb 0.5,
    // 0.25, 0.5 gives K 0.5, C 0, M 0.5 and Y 0. All-zero rgb gives K 1; the division is then
    // skipped and C, M and Y are 0.
    const double k = 1.0 - std::max({rgb[0], rgb[1], rgb[2]});
    for (int i = 0; i < 3; ++i) {
        const double c = k >= 1.0 ? 0.0 : 1.0 - rgb[i] / (1.0 - k);
        out[i] = static_cast<cmsUInt16Number>(std::lround(std::min(1.0, std::max(0.0, c)) * 65535.0));
    }
    out[3] = static_cast<cmsUInt16Number>(std::lround(k * 65535.0));
    return 1;
}

// Builds curves, then the CLUT, then curves, with null arguments asking lcms2 for identity curves.
// grid is the number of points per input, so the 4-input forward table has 9^4 = 6561 nodes and
// the 3-input reverse one 17^3 = 4913.
cmsPipeline* clutPipeline(int inputs, int outputs, int grid, cmsSAMPLER16 sampler, void* cargo) {
    cmsPipeline* p = cmsPipelineAlloc(nullptr, inputs, outputs);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, grid, inputs, outputs, nullptr);
    cmsStageSampleCLut16bit(clut, sampler, cargo, 0);
    // Stored as lutAtoBType / lutBtoAType, which need curves on both sides.
    cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, inputs, nullptr));
    cmsPipelineInsertStage(p, cmsAT_END, clut);
    cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, outputs, nullptr));
    return p;
}

void writeColorantTable(cmsHPROFILE p, const std::vector<std::string>& names,
                        const std::vector<std::array<double, 3>>& labs) {
    cmsNAMEDCOLORLIST* list = cmsAllocNamedColorList(nullptr, static_cast<cmsUInt32Number>(names.size()), 0, "", "");
    for (size_t i = 0; i < names.size(); ++i) {
        // Entries without a Lab value default to mid-gray (L 50, a 0, b 0); every name beyond
        // labs.size() uses it.
        cmsCIELab lab{50, 0, 0};
        if (i < labs.size()) lab = {labs[i][0], labs[i][1], labs[i][2]};
        cmsUInt16Number pcs[3];
        cmsFloat2LabEncoded(pcs, &lab);
        cmsAppendNamedColor(list, names[i].c_str(), pcs, nullptr);
    }
    cmsWriteTag(p, cmsSigColorantTableTag, list);
    cmsFreeNamedColorList(list);
}

}  // namespace

// Builds a version 4.3 output-class profile from CMYK to Lab with a D50 white point. Both
// pipelines are always built from t and then freed, whichever tags are written.
ProfilePtr makeCmykProfile(const std::vector<std::string>& colorants, bool toPcs, bool fromPcs) {
    LabRgb t;
    ProfilePtr p(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(p.get(), 4.3);
    cmsSetDeviceClass(p.get(), cmsSigOutputClass);
    cmsSetColorSpace(p.get(), cmsSigCmykData);
    cmsSetPCS(p.get(), cmsSigLabData);
    cmsWriteTag(p.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* a2b = clutPipeline(4, 3, 9, forwardSampler, &t);
    cmsPipeline* b2a = clutPipeline(3, 4, 17, reverseSampler, &t);
    if (toPcs) cmsWriteTag(p.get(), cmsSigAToB0Tag, a2b);
    if (fromPcs) cmsWriteTag(p.get(), cmsSigBToA0Tag, b2a);
    cmsPipelineFree(a2b);
    cmsPipelineFree(b2a);
    if (!colorants.empty()) writeColorantTable(p.get(), colorants, {});
    // A round trip through memory gives a profile exactly as read from a file.
    const std::vector<uint8_t> bytes = profileBytes(p.get());
    return ProfilePtr(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

ProfilePtr makeGrayProfile() {
    tiffproof::ToneCurvePtr curve(cmsBuildGamma(nullptr, 2.2));
    return ProfilePtr(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
}

ProfilePtr makeCmykLink(const std::vector<std::string>& colorants) {
    // The ink limit is 300 percent total coverage.
    ProfilePtr link(cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300));
    if (!colorants.empty()) writeColorantTable(link.get(), colorants, {});
    return link;
}

// Converts sRGB through the default makeCmykProfile with relative colorimetric intent, then turns
// that transform into a version 4.3 device link.
ProfilePtr makeRgbToCmykLink() {
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    ProfilePtr cmyk = makeCmykProfile();
    tiffproof::TransformPtr t(
        cmsCreateTransform(srgb.get(), TYPE_RGB_16, cmyk.get(), TYPE_CMYK_16, INTENT_RELATIVE_COLORIMETRIC, 0));
    return ProfilePtr(cmsTransform2DeviceLink(t.get(), 4.3, 0));
}

// Sets only header fields and, when withTable is true, a colorant table. With no AToB or BToA
// tags, the profile names colorants but holds no conversion.
ProfilePtr makeProfileWithColorants(cmsColorSpaceSignature space, const std::vector<std::string>& names,
                                    const std::vector<std::array<double, 3>>& labs, bool withTable) {
    ProfilePtr p(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(p.get(), 4.3);
    cmsSetDeviceClass(p.get(), cmsSigOutputClass);
    cmsSetColorSpace(p.get(), space);
    cmsSetPCS(p.get(), cmsSigLabData);
    if (withTable) writeColorantTable(p.get(), names, labs);
    return p;
}

namespace {
// Writes big-endian whatever the host. put16 keeps only the low 16 bits of v.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}
// Each channel takes 13 bytes: colour space, four components, opacity and kind, with opacity
// written as a 16-bit word.
void putDisplay(std::vector<uint8_t>& out, const ChannelColour& c) {
    put16(out, c.space);
    for (uint16_t v : c.components) put16(out, v);
    put16(out, static_cast<uint16_t>(c.opacity));
    out.push_back(c.kind);
}
}  // namespace

// A block is the '8BIM' signature, the id, a Pascal name padded to even length counting its length
// byte, the data length, and the data padded to even length. An empty name takes 2 bytes (length 0
// and a pad) and a 2-letter name takes 4. 5 data bytes get one pad byte while the stored length
// stays 5.
std::vector<uint8_t> resourceBlock(uint16_t id, const std::vector<uint8_t>& data, const std::string& name) {
    std::vector<uint8_t> out = {'8', 'B', 'I', 'M'};
    put16(out, id);
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    if ((name.size() + 1) % 2) out.push_back(0);
    put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2) out.push_back(0);
    return out;
}

std::vector<uint8_t> displayInfoResource(const std::vector<ChannelColour>& channels) {
    std::vector<uint8_t> data;
    // A 32-bit 1 precedes the channel records; the 1007 form has none.
    put32(data, 1);
    for (const ChannelColour& c : channels) putDisplay(data, c);
    return resourceBlock(1077, data);
}

std::vector<uint8_t> oldDisplayInfoResource(const std::vector<ChannelColour>& channels) {
    std::vector<uint8_t> data;
    for (const ChannelColour& c : channels) {
        putDisplay(data, c);
        // Each record in this form is 14 bytes: the 13 from putDisplay and one zero.
        data.push_back(0);
    }
    return resourceBlock(1007, data);
}

// Each name is a 32-bit length counting the terminator, then UTF-16 big-endian code units and a
// zero unit. For example, "ab" gives length 3, then 0x0061, 0x0062, 0x0000.
std::vector<uint8_t> unicodeNamesResource(const std::vector<std::u16string>& names) {
    std::vector<uint8_t> data;
    for (const std::u16string& n : names) {
        put32(data, static_cast<uint32_t>(n.size() + 1));  // Photoshop counts a terminating zero
        for (char16_t c : n) put16(data, c);
        put16(data, 0);
    }
    return resourceBlock(1045, data);
}

// Each name is a length byte followed by its bytes, with no padding between names.
std::vector<uint8_t> pascalNamesResource(const std::vector<std::string>& names) {
    std::vector<uint8_t> data;
    for (const std::string& n : names) {
        data.push_back(static_cast<uint8_t>(n.size()));
        data.insert(data.end(), n.begin(), n.end());
    }
    return resourceBlock(1006, data);
}

// Concatenates the blocks in order, for example to fill TiffOptions::photoshop.
std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<uint8_t> out;
    for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace fixtures
