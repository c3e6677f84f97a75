#include "fleet/display_end.h"

#include <algorithm>
#include <tuple>

#include "error/exit_status.h"
#include "term/device_rows.h"

namespace velmora::fleet {
namespace {

std::optional<std::string> diagnostic_of(const std::optional<InstallerError>& error) {
  if (!error) return std::nullopt;
  return error->diagnostic();
}

}  // namespace

bool operator==(const DisplayEnd& a, const DisplayEnd& b) {
  return std::tie(a.serial, a.port, a.transport_id, a.model, a.kind, a.task, a.reason, a.diagnostic,
                  a.changes, a.support_log) == std::tie(b.serial, b.port, b.transport_id, b.model,
                                                        b.kind, b.task, b.reason, b.diagnostic,
                                                        b.changes, b.support_log) &&
         diagnostic_of(a.error) == diagnostic_of(b.error);
}

std::string display_label(std::string_view serial, const std::optional<std::string>& port,
                          const std::optional<std::uint64_t>& transport_id) {
  std::string label(serial);
  if (port) {
    label += " usb:" + *port;
  } else if (transport_id) {
    label += " transport_id:" + std::to_string(*transport_id);
  }
  return label;
}

DisplayEnd unidentified(std::string serial, InstallerError error) {
  DisplayEnd end{.serial = std::move(serial), .kind = DisplayEnd::Kind::Failed};
  end.reason = term::one_line(error.message());
  end.error = std::move(error);
  return end;
}

DisplayEnd turned_away(std::string serial, std::string model, InstallerError error) {
  DisplayEnd end{
      .serial = std::move(serial), .model = std::move(model), .kind = DisplayEnd::Kind::LeftAlone};
  end.reason = term::one_line(error.message());
  end.error = std::move(error);
  return end;
}

int display_status(const DisplayEnd& end, bool unattended) {
  // A failure the run reports itself: an interactive run then still ends well after Enter.
  const int reported = unattended ? kFailureStatus : kSuccessStatus;
  switch (end.kind) {
    case DisplayEnd::Kind::Installed:
      return kSuccessStatus;
    case DisplayEnd::Kind::Aborted:
      return kUsageStatus;
    case DisplayEnd::Kind::Stopped:
    case DisplayEnd::Kind::Refused:
      return kFailureStatus;
    case DisplayEnd::Kind::Failed:
      return end.task.empty() ? reported : kFailureStatus;
    case DisplayEnd::Kind::LeftAlone:
      return reported;
  }
  return kFailureStatus;
}

std::size_t attempted(const std::vector<DisplayEnd>& ends) {
  return static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), [](const auto& end) {
    return end.kind != DisplayEnd::Kind::LeftAlone;
  }));
}

int run_status(const std::vector<DisplayEnd>& ends, const RunRules& rules) {
  int status = kSuccessStatus;
  for (const DisplayEnd& end : ends) {
    if (end.kind == DisplayEnd::Kind::LeftAlone) continue;
    status = std::max(status, display_status(end, rules.unattended));
  }
  if (status != kSuccessStatus) return status;
  if (rules.address_failed) return kFailureStatus;
  if (rules.needs_an_attempt && rules.unattended && attempted(ends) == 0) return kFailureStatus;
  return kSuccessStatus;
}

}  // namespace velmora::fleet
