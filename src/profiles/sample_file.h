#pragma once

#include <cstddef>
#include <vector>

#include "dynamic_icc.h"

namespace tiffproof {

// Where the readers of a sample data file (simple and CGATS) put what they
// read: every sample, or only the ones the fit can use. Those are all a run
// keeps, so that its memory follows the samples accepted and not the lines
// read (a file of lines holding one number is all samples without Lab).
//
// The samples are gathered in blocks and joined once the file has been
// read, into a list of their exact count: a list grown as it goes would hold
// up to twice as many at the moment it grows, and leave the allocator
// keeping memory the fit could have had.
class SampleIntake {
public:
    // usableOnly: incomplete samples (without all of L*, a*, b*) are left
    // out, complete ones out of range (see plausibleSample) only counted.
    SampleIntake(std::vector<ColorSample>& samples, bool usableOnly) : samples_(samples), usableOnly_(usableOnly) {}

    void add(const ColorSample& sample);
    // Forgets what this file gave so far: it shows as CGATS, and what the
    // simple format took from its header lines was no sample.
    void restart();
    // The file has been read: its samples go after those samples held.
    void finish();
    // Complete samples left out as out of range.
    size_t implausible() const { return implausible_; }

private:
    static constexpr size_t kBlock = 32768;  // 1 MiB of samples
    std::vector<ColorSample>& samples_;
    std::vector<std::vector<ColorSample>> blocks_;
    bool usableOnly_;
    size_t implausible_ = 0;
};

}  // namespace tiffproof
