#pragma once

#include <stdexcept>
#include <string>

namespace tiffproof {

// The one failure type of the program: carries the UTF-8 message that the
// command line prints after "错误: ".
class TiffproofError : public std::runtime_error {
public:
    explicit TiffproofError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tiffproof
