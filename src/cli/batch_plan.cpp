// Which files a folder run converts and where each preview goes, settled
// (and refused) before anything is written.
#include "batch_plan.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "../common/error.h"
#include "../common/output_target.h"
#include "../common/printable.h"
#include "conversion.h"
#include "made_record.h"

namespace fs = std::filesystem;

namespace tiffproof {

namespace {

bool isTiffName(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string ext = name.substr(dot);
    return strcasecmp(ext.c_str(), ".tif") == 0 || strcasecmp(ext.c_str(), ".tiff") == 0;
}

// A file found below a folder argument: its path and the folder it sits in,
// relative to that argument.
struct Found {
    std::string path, relativeDir, name;
    std::string problem;
};

// A folder by device and inode.
using FolderId = std::pair<dev_t, ino_t>;

std::optional<FolderId> folderId(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderId{st.st_dev, st.st_ino};
}

// Walks folder in sorted order; an unreadable folder is one entry with a
// problem, so that it is reported with the files and the rest goes on.
// The folder skip (the run's own output tree) is not entered.
void walk(const fs::path& top, const fs::path& relative, const std::optional<FolderId>& skip,
          std::vector<Found>& found) {
    std::error_code ec;
    const fs::path here = relative.empty() ? top : top / relative;
    fs::directory_iterator it(here, ec);
    if (ec) {
        found.push_back(
            {here.string(), relative.string(), "", "无法读取文件夹: " + here.string() + reasonText(ec.value())});
        return;
    }
    struct Entry {
        std::string name;
        bool folder;
        bool regular;  // a regular file, also through a link
        bool operator<(const Entry& o) const { return name < o.name; }
    };
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        // A link to a folder is not followed: it could lead back up.
        const bool folder = entry.is_directory(typeError) && !entry.is_symlink(typeError);
        if (folder || isTiffName(name)) entries.push_back({name, folder, entry.is_regular_file(typeError)});
    }
    if (ec) {
        found.push_back(
            {here.string(), relative.string(), "", "无法读取文件夹: " + here.string() + reasonText(ec.value())});
    }
    std::sort(entries.begin(), entries.end());
    for (const Entry& e : entries) {
        const std::string path = (here / e.name).string();
        if (e.folder) {
            if (!skip || folderId(path) != skip) walk(top, relative / e.name, skip, found);
        } else if (!e.regular) {
            // A FIFO would block its worker, a dangling link cannot be read.
            found.push_back({path, relative.string(), e.name, "不是可读取的普通文件: " + path});
        } else {
            found.push_back({path, relative.string(), e.name, ""});
        }
    }
}

std::string stemOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Where a new file at path would be, as one text for equal paths: the
// existing part of the path resolved, the rest normalised.
std::string placeOf(const std::string& path) {
    std::error_code ec;
    const fs::path place = fs::weakly_canonical(fs::absolute(path), ec);
    return ec ? fs::absolute(path).lexically_normal().string() : place.string();
}

}  // namespace

bool isOutputPattern(const std::string& outputPath) { return outputPath.find('%') != std::string::npos; }

std::string expandPattern(const std::string& pattern, const std::string& stem, const std::string& dir) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (next == 's') {
            out += stem;
        } else if (next == 'd') {
            out += dir.empty() ? "." : dir;
        } else if (next == '%') {
            out += '%';
        } else {
            throw TiffproofError("-o 模式 " + pattern + " 中的 %" + (next ? std::string(1, next) : std::string()) +
                                 " 无效 (可用 %s 基本名、%d 相对文件夹、%% 百分号)");
        }
        ++i;
    }
    return fs::path(out).lexically_normal().string();
}

// The folder every output goes below: -o itself, or a pattern's folders
// before its first %; none for a pattern that starts with %. A folder
// argument that holds it would otherwise take last run's previews for
// inputs.
static std::optional<FolderId> outputTree(const std::string& outputPath, bool pattern) {
    if (!pattern) return folderId(outputPath);
    const std::string fixed = outputPath.substr(0, outputPath.find('%'));
    const size_t slash = fixed.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return folderId(slash == 0 ? "/" : fixed.substr(0, slash));
}

// -o of a folder run: a folder (or a name that is not there yet), or a
// pattern that expands.
static void checkOutputTarget(const std::string& outputPath, bool pattern) {
    if (pattern) {
        expandPattern(outputPath, "x", "");  // a malformed pattern fails before the search
        return;
    }
    struct stat st;
    if (stat(outputPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        throw TiffproofError("输出文件夹不是文件夹: " + outputPath + " (--batch 的 -o 是输出文件夹，或带 %s 的模式)");
    }
}

// The files the arguments name: folders searched, files taken as given.
// Fails when not one of them can be converted.
static std::vector<Found> findInputs(const std::vector<std::string>& inputs, const std::optional<FolderId>& skip,
                                     std::vector<std::string>& warnings) {
    std::vector<Found> found;
    for (const std::string& argument : inputs) {
        std::error_code ec;
        if (fs::is_directory(argument, ec)) {
            const size_t before = found.size();
            walk(argument, fs::path(), skip, found);
            if (found.size() == before)
                warnings.push_back("警告: 文件夹中没有 TIFF 文件: " + pathText(argument, TextFor::Terminal));
        } else {
            // A named file is taken as it is, TIFF or not; if it cannot be
            // read, that is its own failure.
            found.push_back({argument, "", fs::path(argument).filename().string(), ""});
        }
    }
    size_t runnable = 0;
    for (const Found& f : found) runnable += f.problem.empty() ? 1 : 0;
    if (runnable == 0) {
        std::string names;
        for (const std::string& a : inputs) names += (names.empty() ? "" : " ") + a;
        throw TiffproofError("没有找到 TIFF 文件 (.tif、.tiff): " + names);
    }
    return found;
}

BatchPlan planBatch(const BatchRequest& request, const Settings& settings) {
    BatchPlan plan;
    const bool pattern = isOutputPattern(settings.outputPath);
    checkOutputTarget(settings.outputPath, pattern);
    const std::vector<Found> found =
        findInputs(request.inputs, outputTree(settings.outputPath, pattern), plan.warnings);

    // Every file the run reads, by place and by file identity, so that no
    // output replaces one whatever the path says.
    std::set<std::string> readPlaces;
    std::set<std::pair<dev_t, ino_t>> readFiles;
    std::vector<std::string> readPaths = runInputs(settings);
    for (const Found& f : found) {
        if (f.problem.empty()) readPaths.push_back(f.path);
    }
    for (const std::string& p : readPaths) {
        if (p.empty()) continue;
        readPlaces.insert(placeOf(p));
        struct stat st;
        if (stat(p.c_str(), &st) == 0) readFiles.emplace(st.st_dev, st.st_ino);
    }
    std::map<std::string, size_t> outputs;  // place -> item
    std::vector<std::string> records;       // places of the outputs' records
    for (const Found& f : found) {
        BatchItem item;
        item.input = f.path;
        item.problem = f.problem;
        if (f.problem.empty()) {
            item.output = pattern
                              ? expandPattern(settings.outputPath, stemOf(f.name), f.relativeDir)
                              : (fs::path(settings.outputPath) / f.relativeDir / f.name).lexically_normal().string();
            const std::string place = placeOf(item.output);
            struct stat st;
            if (readPlaces.count(place) ||
                (stat(item.output.c_str(), &st) == 0 && readFiles.count({st.st_dev, st.st_ino}))) {
                throw TiffproofError("输出文件与输入文件相同: " + item.output);
            }
            const auto [at, fresh] = outputs.emplace(place, plan.items.size());
            if (!fresh) {
                throw TiffproofError("两个输入对应同一个输出: " + plan.items[at->second].input + " 与 " + item.input +
                                     " → " + item.output);
            }
            if (request.skipExisting) records.push_back(placeOf(madeRecordPath(item.output)));
        }
        plan.items.push_back(item);
    }
    // A record would replace an input or another preview.
    for (const std::string& record : records) {
        if (readPlaces.count(record) || outputs.count(record))
            throw TiffproofError("记录文件与另一个文件相同: " + record);
    }
    return plan;
}

}  // namespace tiffproof
