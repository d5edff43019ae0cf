#pragma once

#include "handles.h"

namespace tiffproof {

// Gray with the sRGB tone curve and a D50 white: the source of untagged
// one- or two-sample inputs, and the space of gray display colours.
ProfilePtr builtInGrayProfile();

}  // namespace tiffproof
