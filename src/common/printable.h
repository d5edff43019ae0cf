#pragma once

#include <string>

namespace tiffproof {

// A name from an input file as it may be shown on a terminal: control
// characters (C0, DEL, C1) written as \xNN or \u00NN, so a name cannot move
// the cursor, set a window title or break a message into two lines; bytes
// that are not UTF-8 (lone surrogates among them) become U+FFFD. Valid text
// without controls comes back unchanged.
std::string printable(const std::string& text);

}  // namespace tiffproof
