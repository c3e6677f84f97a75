/*
 * Keeps one server connection open and turns each length-prefixed message on it into a parsed
 * list. The form chosen at opening decides both the request sent and the parser used later, so the
 * two must stay matched. A stop flag, shared between the reading thread and the stopping one,
 * tells a requested end from a real failure.
 */
#include "adb/device_tracker.h"

#include <atomic>

#include "adb/connection.h"

namespace velmora::adb {

struct DeviceTracker::Impl {
  Impl(Connection opened, Form list_form) : connection(std::move(opened)), form(list_form) {}
  Connection connection;
  Form form;
  std::atomic<bool> stopped{false};
};

// The move operations and destructor are defaulted here because unique_ptr needs the complete Impl
// to delete it.
DeviceTracker::DeviceTracker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DeviceTracker::DeviceTracker(DeviceTracker&&) noexcept = default;
DeviceTracker& DeviceTracker::operator=(DeviceTracker&&) noexcept = default;
DeviceTracker::~DeviceTracker() = default;

AdbResult<DeviceTracker> DeviceTracker::open(const ServerAddress& address, Form form) {
  auto connection = Connection::open(address);
  if (!connection) return tl::unexpected(std::move(connection.error()));
  if (auto accepted =
          connection->request(form == Form::Long ? "host:track-devices-l" : "host:track-devices");
      !accepted) {
    return tl::unexpected(std::move(accepted.error()));
  }
  // Lists come when something changes, which may be hours apart.
  connection->wait_without_limit();
  return DeviceTracker(std::make_unique<Impl>(std::move(*connection), form));
}

AdbResult<std::optional<std::vector<DeviceEntry>>> DeviceTracker::next() {
  if (impl_->stopped) return std::nullopt;
  auto list = impl_->connection.read_length_prefixed();
  // A read ended by stop() fails like a closed connection; that is no error for the caller.
  if (impl_->stopped) return std::nullopt;
  if (!list) return tl::unexpected(std::move(list.error()));
  auto entries =
      impl_->form == Form::Long ? parse_long_device_list(*list) : parse_device_list(*list);
  if (!entries) return tl::unexpected(std::move(entries.error()));
  return std::optional<std::vector<DeviceEntry>>(std::move(*entries));
}

void DeviceTracker::stop() {
  // The flag is set before the interrupt, so a read woken by it finds the flag set and next()
  // returns nullopt, not an error.
  impl_->stopped = true;
  impl_->connection.interrupt();
}

}  // namespace velmora::adb
