// The summary a several-display run prints at its end: how each display it met ended.
#pragma once

#include <string>
#include <vector>

#include "fleet/display_end.h"

namespace velmora::fleet {

// Returns the summary: a heading "Summary: I installed, U updated, L left alone, F failed, R
// refused, S stopped" (each bucket of record::kOutcomeWords, in its order, as the report counts
// them) and one line per display: two blanks, serial and model padded as in the rows, then "done"
// (green, installed or updated; "done: CHANGES" when the end names its changes), "failed: TASK:
// REASON" or "refused: REASON" (red), "stopped after TASK" or "stopped before its first task"
// (yellow), or "left alone: REASON" (yellow); a failure before any task has no TASK part. Every
// line ends with a line break; nothing is cut. Styles only when `colors`.
std::string render_summary(const std::vector<DisplayEnd>& ends, bool colors);

}  // namespace velmora::fleet
