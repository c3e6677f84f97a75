#include "app/exit_status_choice.h"

#include <algorithm>

#include "error/exit_status.h"

namespace velmora::app {

int display_status(const fleet::DisplayEnd& end, bool unattended) {
  using Kind = fleet::DisplayEnd::Kind;
  using Why = fleet::DisplayEnd::Why;
  // A failure the run reports itself: an interactive run then still ends well after Enter.
  const int reported = unattended ? kFailureStatus : kSuccessStatus;
  switch (end.kind) {
    case Kind::Installed:
    case Kind::Updated:
      return kSuccessStatus;
    case Kind::Stopped:
    case Kind::Refused:
      return kFailureStatus;
    case Kind::Failed:
      if (end.why == Why::QuestionNotShown) return kUsageStatus;
      return end.task.empty() ? reported : kFailureStatus;
    case Kind::LeftAlone:
      return end.why == Why::AlreadyCurrent ? kSuccessStatus : reported;
  }
  return kFailureStatus;
}

int run_status(const std::vector<fleet::DisplayEnd>& ends, const RunRules& rules) {
  int status = kSuccessStatus;
  for (const fleet::DisplayEnd& end : ends) {
    if (!end.outcome().attempted()) continue;
    status = std::max(status, display_status(end, rules.unattended));
  }
  if (status != kSuccessStatus) return status;
  if (rules.address_failed) return kFailureStatus;
  if (rules.needs_an_attempt && rules.unattended && fleet::attempted(ends) == 0) {
    return kFailureStatus;
  }
  return kSuccessStatus;
}

}  // namespace velmora::app
