#include "dynamic_icc.h"

#include <fstream>
#include <sstream>

#include "../convert/messages.h"

namespace tiffproof {

bool readColorSamples(const std::string& path, int channels, std::vector<ColorSample>& samples) {
    std::ifstream file(path);
    if (!file) return false;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        ColorSample sample;
        double v;
        while (static_cast<int>(sample.deviceValues.size()) < channels && in >> v) {
            sample.deviceValues.push_back(v / 100.0);
        }
        while (sample.labCount < 3 && in >> v) sample.lab[sample.labCount++] = v;
        if (static_cast<int>(sample.deviceValues.size()) == channels) samples.push_back(std::move(sample));
    }
    return true;
}

ProfilePtr createDynamicICC(const std::string& path, int channels, double inkLimit) {
    (void)inkLimit;
    std::vector<ColorSample> samples;
    if (!readColorSamples(path, channels, samples)) {
        warn("警告：无法打开动态 ICC 数据文件: ", path);
        return nullptr;
    }
    if (samples.empty()) {
        warn("警告：在 ", path, " 中未找到有效样本");
        return nullptr;
    }
    return nullptr;
}

}  // namespace tiffproof
