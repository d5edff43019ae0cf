#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../common/atomic_file.h"
#include "../../common/handles.h"
#include "../source/input.h"
#include "../source/run_summary.h"
#include "../source/settings.h"

namespace tiffproof {

// The chain's profiles as loaded, and what they say of the samples. Made
// once by loadProfiles; the chain is built from it and the run only reads it.
struct ProfileSet {
    ProfilePtr srcProfile;
    ProfilePtr midProfile;
    ProfilePtr secondSrcProfile;
    std::vector<ProfilePtr> dstProfiles;
    ProfilePtr dynamicProfile;
    std::string defaultSourceFile;  // the --default-* profile the source came from, else empty
    uint16_t sourceChannels = 0;
    uint16_t midChannels = 0;
    uint16_t finalChannels = 0;       // n: channels of the last destination's output side
    uint16_t outSamplesPerPixel = 0;  // the preview's: n and the input's extra channels
    bool invertGray = false;          // MinIsWhite under a profile that takes 0 as black
    bool signedLab = false;           // CIELab: a* and b* stored signed
};

// -s (else the input's embedded profile, else a default by colour model),
// -m, -n, -d and the profile fitted to -t, in that order, each said as it is
// loaded. tif is the input, for its embedded profile. Writes no file. On
// failure facts names the profile that failed and holds those loaded.
ProfileSet loadProfiles(TIFF* tif, const Input& input, const Settings& settings, RunSummary& facts);

// Every profile of the set into facts.profiles.
void recordProfiles(const ProfileSet& set, TIFF* tif, const Settings& settings, RunSummary& facts);

// --save-dynamic: the fitted profile written whole to a temporary file beside
// the path, to be renamed into place when the run succeeds; null without it.
std::unique_ptr<AtomicFile> saveDynamicProfile(const ProfileSet& set, const Settings& settings);

// The last destination's black channel as its colorant table names it, or
// -1; said, and K100's limits warned about.
int32_t findBlackChannel(const ProfileSet& set, const Settings& settings);

}  // namespace tiffproof
