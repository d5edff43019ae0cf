#pragma once

// Reading and converting rows: a worker's buffers, one source row read and
// fixed up as the chain takes it, and pixels through the chain (with the
// colour memo when there is one).

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "row_work.h"
#include "run_context.h"

namespace tiffproof {

// Sizes work for reading readCount pixels of a row of tif and converting
// count; the reader keeps only the given columns and rows (all when null).
// gamut: the work's own check when the gamut warning is on.
void prepareRowWork(const RunContext& ctx, TIFF* tif, RowWork& work, size_t readCount, size_t count,
                    const std::vector<uint32_t>* columns = nullptr, const std::vector<uint32_t>* rows = nullptr,
                    std::unique_ptr<GamutCheck> gamut = nullptr);

// Reads input row y and gathers the given columns (all when null) into
// work.input as the chain takes them: fixed up, plates left out, ink flags
// marked. False, after a warning, when the row cannot be read.
bool readDeviceRow(const RunContext& ctx, uint32_t y, const std::vector<uint32_t>* columns, RowWork& work);

// A source row that could not be read (wholly or in part): said once, by the
// band that owns it, and counted; with --strict the run fails.
void reportFailedRow(const RunContext& ctx, RowWork& work, uint32_t y);

// A message of a band: straight out, or recorded for replay in order when
// the band runs on a worker.
void report(RowWork& work, const std::string& text);

// The chain's results for count pixels of device samples (gamut flags into
// work.gamutFlags when on), through the colour memo when there is one.
const uint8_t* convertColours(const RunContext& ctx, const uint8_t* pixels, size_t count, RowWork& work);

}  // namespace tiffproof
