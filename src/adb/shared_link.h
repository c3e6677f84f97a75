// Which displays' transfers share one link to the host, read from the USB port path the ADB
// server lists each at: displays behind one hub share the hub's upstream link, a display on a
// root port has that port to itself, and everything else is lumped together.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::adb {

// The link a display's bytes pass on the way to the host.
struct SharedLink {
  enum class Kind {
    Hub,       // behind the hub at `path`, with the hub's other displays
    RootPort,  // alone on the root port at `path` (the display's own port path)
    Other,     // on the network, or at a port the server gives in no form known here
  };
  Kind kind = Kind::Other;
  // The USB device whose upstream link this is, as the host names it ("1-1"); empty for Other.
  std::string path;

  // The link's one name, for rows, record lines and as the key of its transfer slots: "hub 1-1",
  // "port 1-3" or "other".
  std::string name() const;

  friend bool operator==(const SharedLink&, const SharedLink&) = default;
};

// The link of a display listed at `port` ("1-1.2": hub "1-1"; "1-3": root port "1-3"). A port of
// Linux's form is BUS-PORT[.PORT]... with each number written in decimal without a leading zero;
// anything else, and no port, is Other. Linear in the port's length.
SharedLink shared_link(const std::optional<std::string>& port);

// Whether `port` is a USB port path of Linux's form (as shared_link reads it).
bool is_usb_port_path(std::string_view port);

}  // namespace velmora::adb
