#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace tiffproof {

// Every message is one line, assembled from its pieces and flushed at once.
template <typename... Parts>
std::string concat(const Parts&... parts) {
    std::ostringstream s;
    (s << ... << parts);
    return s.str();
}

template <typename... Parts>
void say(const Parts&... parts) {
    std::cout << concat(parts...) << std::endl;
}

template <typename... Parts>
void warn(const Parts&... parts) {
    std::cerr << concat(parts...) << std::endl;
}

}  // namespace tiffproof
