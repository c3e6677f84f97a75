// The summary a several-display run prints at its end: how each display it met ended.
#pragma once

#include <string>
#include <vector>

#include "fleet/display_end.h"

namespace velmora::fleet {

// Returns the summary: a heading "Summary: D done, F failed, L left alone" (", S stopped" after
// the failures when there are any) and one line per display: two blanks, serial and model padded
// as in the rows, then "done" (green; "done: CHANGES" when the end names its changes), "failed:
// TASK: REASON" (red; also for refused answers and an unasked question), "stopped after TASK" or
// "stopped before its first task" (yellow), or "left alone: REASON" (yellow); a failure before any
// task has no TASK part. Every line ends with a line break; nothing is cut. Styles only when
// `colors`.
std::string render_summary(const std::vector<DisplayEnd>& ends, bool colors);

}  // namespace velmora::fleet
