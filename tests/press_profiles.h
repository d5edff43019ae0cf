#pragma once

// The press profiles the build makes with ArgyllCMS's colprof from Debian's
// FOGRA39 (coated) and FOGRA29 (uncoated) measurements (tests/CMakeLists.txt);
// null when colprof or the measurements were missing when it was configured.
// Tests that need one skip with kNoPressProfiles.

namespace fixtures {

#ifdef PRESS39_PROFILE
inline const char* const kPress39 = PRESS39_PROFILE;
#else
inline const char* const kPress39 = nullptr;
#endif
#ifdef PRESS29_PROFILE
inline const char* const kPress29 = PRESS29_PROFILE;
#else
inline const char* const kPress29 = nullptr;
#endif

inline const char* const kNoPressProfiles =
    "no press profile: ArgyllCMS's colprof or Debian's FOGRA measurements (icc-profiles-free) were missing when "
    "the build was configured; install argyll and icc-profiles-free (scripts/install-deps.sh) and configure again";

}  // namespace fixtures
