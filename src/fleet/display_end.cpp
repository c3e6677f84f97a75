#include "fleet/display_end.h"

#include <algorithm>
#include <tuple>

#include "term/device_rows.h"

namespace velmora::fleet {
namespace {

std::optional<std::string> diagnostic_of(const std::optional<InstallerError>& error) {
  if (!error) return std::nullopt;
  return error->diagnostic();
}

}  // namespace

bool operator==(const DisplayEnd& a, const DisplayEnd& b) {
  return std::tie(a.serial, a.port, a.transport_id, a.model, a.kind, a.why, a.task, a.reason,
                  a.diagnostic, a.changes, a.support_log) ==
             std::tie(b.serial, b.port, b.transport_id, b.model, b.kind, b.why, b.task, b.reason,
                      b.diagnostic, b.changes, b.support_log) &&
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
  DisplayEnd end{.serial = std::move(serial), .model = std::move(model)};
  if (error.kind() == ErrorKind::InstallerNotFound) {
    end.kind = DisplayEnd::Kind::LeftAlone;
    end.why = DisplayEnd::Why::NotSupported;
  } else if (error.kind() == ErrorKind::NotProvisioned) {
    end.kind = DisplayEnd::Kind::LeftAlone;
    end.why = DisplayEnd::Why::NotProvisioned;
  } else {
    end.kind = DisplayEnd::Kind::Failed;
  }
  end.reason = term::one_line(error.message());
  end.error = std::move(error);
  return end;
}

std::size_t attempted(const std::vector<DisplayEnd>& ends) {
  return static_cast<std::size_t>(std::count_if(
      ends.begin(), ends.end(), [](const auto& end) { return end.outcome().attempted(); }));
}

}  // namespace velmora::fleet
