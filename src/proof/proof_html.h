#pragma once

#include <string>

#include "proof_model.h"

namespace tiffproof {

// The page as one self-contained HTML file: its script and style inline,
// every picture a data: URI, nothing fetched.
std::string renderProofHtml(const ProofPage& page);

}  // namespace tiffproof
