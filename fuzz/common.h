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
#include <vector>

#include "../tests/fixture_files.h"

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
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

// A fresh folder for one run's outputs, removed with whatever the run left
// in it (the converter writes no subfolders).
class RunFolder {
public:
    RunFolder() {
        std::string tmpl = workDir() + "/run-XXXXXX";
        if (!mkdtemp(&tmpl[0])) abort();
        dir_ = tmpl;
    }
    ~RunFolder() {
        for (const std::string& name : entries()) unlink(path(name).c_str());
        rmdir(dir_.c_str());
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> entries() const { return fixtures::directoryEntries(dir_); }

private:
    std::string dir_;
};

}  // namespace fuzzing
