#pragma once

#include <string>
#include <vector>

#include "../convert/source/run_summary.h"
#include "../convert/source/settings.h"

namespace tiffproof {

// One conversion as the command line runs it: the output targets checked,
// the preview converted (convertPreview), "转换成功完成！" or "错误: ..." printed.
// With --proof, the proof page too. Its facts go into summary, warnings
// included. Returns the exit status.
int runConversion(const Settings& settings, RunSummary& summary);

// Every file a run with these settings reads: the input, the profiles, the
// sample data.
std::vector<std::string> runInputs(const Settings& settings);

// The facts a summary carries about the run itself: the tool and library
// versions, the command line, the start time; and the settings in force.
void describeRun(RunSummary& summary, const std::vector<std::string>& commandLine);
void describeSettings(RunSummary& summary, const Settings& settings);

// The current time as ISO 8601 in UTC, e.g. 2024-05-01T12:00:00Z.
std::string utcTimestamp();

// The versions of Little CMS ("2.14") and libtiff ("4.5.0").
std::string lcmsVersionText();
std::string libtiffVersionText();

}  // namespace tiffproof
