#pragma once

// Small texts and tests on profile signatures, shared by the run's set-up
// files.

#include <lcms2.h>

#include <cstdint>

namespace tiffproof {

inline int32_t signatureNumber(cmsColorSpaceSignature sig) { return static_cast<int32_t>(static_cast<uint32_t>(sig)); }

// Separated data holds inks: CMYK or another ink set, never RGB or gray.
inline bool isInkSpace(cmsColorSpaceSignature space) {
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

}  // namespace tiffproof
