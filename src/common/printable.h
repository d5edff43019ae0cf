#pragma once

#include <string>

namespace tiffproof {

// A name from an input file as it may be shown on a terminal: control
// characters (C0, DEL, C1) written as \xNN or \u00NN, so a name cannot move
// the cursor, set a window title or break a message into two lines; bytes
// that are not UTF-8 (lone surrogates among them) become U+FFFD. Valid text
// without controls comes back unchanged.
std::string printable(const std::string& text);

// Where escaped text goes: a terminal also needs its controls escaped as
// printable() writes them; JSON escapes controls itself.
enum class TextFor { Terminal, Json };

// A file's path (any bytes the file system allows) written so that two paths
// never read alike: each byte that is not part of UTF-8 as \xNN, a
// backslash as \\; on a terminal, controls as printable() writes them.
// Valid UTF-8 without backslashes or controls comes back unchanged.
std::string pathText(const std::string& path, TextFor where);

// A message that may hold such paths: bytes that are not UTF-8 as \xNN and,
// on a terminal, controls escaped; backslashes as they are (the message's
// words are not a name).
std::string messageText(const std::string& text, TextFor where);

}  // namespace tiffproof
