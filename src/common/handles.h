/*
 * Provides unique_ptr deleters that close lcms2, libtiff, libpng and stdio handles. lcms2 profiles
 * and transforms are void*, so their pointers are unique_ptr<void> with deleters that cast back.
 * unique_ptr never calls a deleter on null, so no deleter checks for it. libpng structures are
 * held together in PngHandle so that one call frees both.
 */
#pragma once

#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <memory>

namespace tiffproof {

// Owning wrappers for the raw lcms2 and libtiff handles.
struct ProfileDeleter {
    void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t)); }
};
struct PipelineDeleter {
    void operator()(cmsPipeline* p) const { cmsPipelineFree(p); }
};
struct StageDeleter {
    void operator()(cmsStage* s) const { cmsStageFree(s); }
};
struct ToneCurveDeleter {
    void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
struct TiffDeleter {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// libpng frees its write or read structure together with the info
// structure that belongs to it, so one handle holds both.
struct PngHandle {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // This must match whether png was created for writing or reading, because it picks the destroy
    // call; the default assumes writing.
    bool writing = true;
};
struct PngDeleter {
    void operator()(PngHandle* h) const {
        if (h->writing) {
            // Both destroy calls take the addresses of the pointers, free the structures and set
            // the pointers to null, so a null info is accepted.
            png_destroy_write_struct(&h->png, &h->info);
        } else {
            png_destroy_read_struct(&h->png, &h->info, nullptr);
        }
        delete h;
    }
};
struct FileDeleter {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

using ProfilePtr = std::unique_ptr<void, ProfileDeleter>;
using TransformPtr = std::unique_ptr<void, TransformDeleter>;
using PipelinePtr = std::unique_ptr<cmsPipeline, PipelineDeleter>;
using StagePtr = std::unique_ptr<cmsStage, StageDeleter>;
using ToneCurvePtr = std::unique_ptr<cmsToneCurve, ToneCurveDeleter>;
using TiffPtr = std::unique_ptr<TIFF, TiffDeleter>;
using PngPtr = std::unique_ptr<PngHandle, PngDeleter>;
using FilePtr = std::unique_ptr<std::FILE, FileDeleter>;

}  // namespace tiffproof
