#pragma once

#include <string>

namespace tiffproof {

// Little CMS tells why it could not open a profile or make a transform only
// to its log handler. The handler installed here keeps the last text, so a
// failure can be reported with the engine's own reason. Safe from any thread.
void installEngineLog();
// The last text since the previous call (empty when none), then forgotten.
std::string takeEngineError();

}  // namespace tiffproof
