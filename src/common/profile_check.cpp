#include "profile_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "error.h"
#include "input_file.h"
#include "messages.h"

namespace tiffproof {

namespace {

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::string profileDamage(cmsHPROFILE profile, const uint8_t* head, size_t headBytes, uint64_t available) {
    // A header whose size field alone is wrong is harmless: the engine reads
    // the tags all the same. Tags it dropped are what the profile lacks.
    if (headBytes < 132) return concat("只有 ", available, " 字节");
    const uint32_t listed = bigEndian32(head + 128);
    const cmsInt32Number kept = cmsGetTagCount(profile);
    if (kept >= 0 && static_cast<uint32_t>(kept) < listed) {
        return concat("标签目录列出 ", listed, " 个标签，只有 ", kept, " 个在 ", available, " 字节之内");
    }
    return std::string();
}

std::string profileFileDamage(cmsHPROFILE profile, const std::string& path) {
    FileDescriptor file;
    try {
        file = openRegularFile(path);
    } catch (const TiffproofError&) {
        return std::string();  // refused where it was opened
    }
    struct stat st {};
    if (!file || fstat(file.get(), &st) != 0) return std::string();
    std::vector<uint8_t> head(132);
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = read(file.get(), head.data() + got, head.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return profileDamage(profile, head.data(), got, static_cast<uint64_t>(st.st_size));
}

}  // namespace tiffproof
