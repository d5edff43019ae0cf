#pragma once

// Helpers shared by the fuzz targets: quiet libraries and a private folder.
#include <lcms2.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace fuzzing {

inline void silence() {
    static bool done = false;
    if (done) return;
    done = true;
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    std::cout.setstate(std::ios::badbit);
    std::cerr.setstate(std::ios::badbit);
}

inline const std::string& workDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/tiffproof-fuzz-XXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
    }();
    return dir;
}

inline std::string writeBytes(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = workDir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace fuzzing
