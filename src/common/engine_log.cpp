/*
 * Installs a Little CMS error handler that keeps the latest message under a mutex; takeEngineError
 * hands that message out and clears it.
 */
#include "engine_log.h"

#include <lcms2.h>

#include <mutex>

namespace tiffproof {

namespace {

std::mutex engineLogMutex;
std::string lastEngineError;

void keepEngineError(cmsContext, cmsUInt32Number, const char* text) {
    std::lock_guard<std::mutex> lock(engineLogMutex);
    // A null text is stored as empty, so it reads as "no error".
    lastEngineError = text ? text : "";
}

}  // namespace

void installEngineLog() { cmsSetLogErrorHandler(keepEngineError); }

std::string takeEngineError() {
    std::lock_guard<std::mutex> lock(engineLogMutex);
    std::string text;
    text.swap(lastEngineError);
    return text;
}

}  // namespace tiffproof
