#pragma once

// ICC signatures (colour spaces, profile classes) as the text messages and
// reports show: their four characters without the padding blanks.

#include <lcms2.h>

#include <cstdint>
#include <string>

namespace tiffproof {

// The four characters of sig, blanks dropped. forMessage: any byte that is
// not a visible ASCII character shows as '?', so a corrupt profile cannot put
// control bytes into a message; otherwise only NUL bytes are dropped.
inline std::string signatureChars(uint32_t sig, bool forMessage) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((sig >> shift) & 0xFF);
        if (c == ' ' || (!forMessage && c == '\0')) continue;
        text += (!forMessage || (c >= 0x21 && c <= 0x7E)) ? c : '?';
    }
    return text;
}

// A colour-space signature for a message.
inline std::string spaceName(cmsColorSpaceSignature space) {
    return signatureChars(static_cast<uint32_t>(space), true);
}

// A signature as recorded in reports.
inline std::string signatureText(uint32_t sig) { return signatureChars(sig, false); }

}  // namespace tiffproof
