/*
 * Decides where an output file really lands and which outputs clash. resolveOutputTarget follows
 * symbolic links itself with lstat and readlink, and refuses anything that exists but is not a
 * regular file. refuseSameFile and sameOutputTarget compare device and inode, and sameOutputTarget
 * falls back to file name plus folder for files not yet made.
 */
#include "output_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "error.h"

namespace tiffproof {

namespace {

// What the kernel follows before giving up with ELOOP.
constexpr int kMaxLinks = 40;

// Returns the folder part with its trailing slash, so a relative link target can be appended to
// it: "out/a.tif" gives "out/", and a bare name gives an empty string.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

}  // namespace

std::string resolveOutputTarget(const std::string& path) {
    std::string target = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0) return target;  // a new file: created under this name
        if (S_ISREG(st.st_mode)) return target;
        if (!S_ISLNK(st.st_mode)) break;
        // A link's st_size is the length of its target, and 0 is taken as 255; the extra byte lets
        // a cut-short read show up as n filling the whole buffer.
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size()) break;
        link.resize(static_cast<size_t>(n));
        // A relative target counts from the link's own folder, not from the working directory.
        target = link[0] == '/' ? link : folderOf(target) + link;
    }
    throw TiffproofError("输出路径不是普通文件: " + path);
}

void refuseSameFile(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat out;
    if (output.empty() || stat(output.c_str(), &out) != 0) return;
    for (const std::string& input : inputs) {
        struct stat in;
        if (input.empty() || stat(input.c_str(), &in) != 0) continue;
        if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            throw TiffproofError("输出文件与输入文件相同: " + output);
        }
    }
}

bool sameOutputTarget(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::string ta, tb;
    try {
        ta = resolveOutputTarget(a);
        tb = resolveOutputTarget(b);
    } catch (const TiffproofError&) {
        return false;  // refused on its own
    }
    struct stat sa, sb;
    if (stat(ta.c_str(), &sa) == 0 && stat(tb.c_str(), &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    // A file still to be made: the same name in the same folder.
    const std::string fa = folderOf(ta), fb = folderOf(tb);
    // Different file names never clash. With equal names the folders decide: by inode when both
    // exist, else by their text.
    if (ta.substr(fa.size()) != tb.substr(fb.size())) return false;
    if (stat(fa.empty() ? "." : fa.c_str(), &sa) != 0 || stat(fb.empty() ? "." : fb.c_str(), &sb) != 0) {
        return fa == fb;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string reasonText(int error) { return std::string(" (") + std::strerror(error) + ")"; }

}  // namespace tiffproof
