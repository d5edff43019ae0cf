/*
 * Stateless inline helpers that turn ICC signatures into text or numbers and tell whether a colour
 * space holds inks.
 */
#pragma once

// Small texts and tests on profile signatures, shared by the converter's
// set-up files.

#include <lcms2.h>

#include <cstdint>
#include <string>

namespace tiffproof {

// The signature's bits are reinterpreted as signed, so a signature with the top bit set comes out
// negative.
inline int32_t signatureNumber(cmsColorSpaceSignature sig) { return static_cast<int32_t>(static_cast<uint32_t>(sig)); }

// A colour-space signature as its four characters, blanks dropped.
inline std::string spaceName(cmsColorSpaceSignature space) {
    // Bytes are taken most significant first, giving the characters in signature order. Spaces are
    // dropped, and any byte outside 0x21..0x7E becomes '?'.
    const auto v = static_cast<uint32_t>(space);
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((v >> shift) & 0xFF);
        if (c != ' ') name += (c >= 0x21 && c <= 0x7E) ? c : '?';
    }
    return name;
}

// Separated data holds inks: CMYK or another ink set, never RGB or gray.
inline bool isInkSpace(cmsColorSpaceSignature space) {
    // Only the listed CMY, CMYK, MCH2..MCHF and 2..15 colour signatures count; any other value
    // returns false.
    switch (space) {
        case cmsSigCmykData:
        case cmsSigCmyData:
        case cmsSigMCH2Data:
        case cmsSigMCH3Data:
        case cmsSigMCH4Data:
        case cmsSigMCH5Data:
        case cmsSigMCH6Data:
        case cmsSigMCH7Data:
        case cmsSigMCH8Data:
        case cmsSigMCH9Data:
        case cmsSigMCHAData:
        case cmsSigMCHBData:
        case cmsSigMCHCData:
        case cmsSigMCHDData:
        case cmsSigMCHEData:
        case cmsSigMCHFData:
        case cmsSig2colorData:
        case cmsSig3colorData:
        case cmsSig4colorData:
        case cmsSig5colorData:
        case cmsSig6colorData:
        case cmsSig7colorData:
        case cmsSig8colorData:
        case cmsSig9colorData:
        case cmsSig10colorData:
        case cmsSig11colorData:
        case cmsSig12colorData:
        case cmsSig13colorData:
        case cmsSig14colorData:
        case cmsSig15colorData:
            return true;
        default:
            return false;
    }
}

// Unlike spaceName, this keeps non-printable bytes and drops NUL bytes as well as spaces, so
// trailing zero bytes shorten the text.
inline std::string signatureText(uint32_t sig) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((sig >> shift) & 0xFF);
        if (c != ' ' && c != '\0') text += c;
    }
    return text;
}

}  // namespace tiffproof
