#include "adb/server_handle.h"

#include <asio/ip/address_v4.hpp>

#include "adb/device_list.h"
#include "platform/process.h"

namespace velmora::adb {

bool is_local_server_host(const std::string& host) {
  asio::error_code code;
  const asio::ip::address_v4 ip = asio::ip::make_address_v4(host, code);
  if (code) return false;
  return ip.is_loopback() || ip.is_unspecified();
}

AdbResult<void> start_local_server(const ServerAddress& address, const std::string& tool_path) {
  if (!is_local_server_host(address.host)) return {};
  // A start that never ends is the one case that matters: the program would wait forever on a
  // server that accepts connections but never answers.
  const auto started =
      platform::run_and_wait_for(tool_path, {"start-server"}, address.limits.start_server);
  if (started && !*started) {
    return tl::unexpected(
        AdbError::timed_out("the ADB server does not answer (\"adb start-server\" did not finish "
                            "within " +
                            describe_duration(address.limits.start_server) + ")"));
  }
  return {};
}

AdbResult<std::vector<DeviceEntry>> list_devices_long(const ServerAddress& address) {
  auto connection = Connection::open(address);
  if (!connection) return tl::unexpected(std::move(connection.error()));
  if (auto accepted = connection->request("host:devices-l"); !accepted) {
    return tl::unexpected(std::move(accepted.error()));
  }
  const auto list = connection->read_length_prefixed();
  if (!list) return tl::unexpected(list.error());
  return parse_long_device_list(*list);
}

ServerHandle::ServerHandle(ServerAddress address, std::string tool_path)
    : address_(std::move(address)), tool_path_(std::move(tool_path)) {}

AdbResult<void> ServerHandle::start() {
  started_ = start_local_server(address_, tool_path_);
  return *started_;
}

AdbResult<DeviceHandle> ServerHandle::select_single_device(
    const std::optional<std::string>& serial) {
  AdbResult<void> started =
      started_ ? std::move(*started_) : start_local_server(address_, tool_path_);
  started_.reset();
  if (!started) return tl::unexpected(std::move(started.error()));
  auto connection = Connection::open(address_);
  if (!connection) return tl::unexpected(std::move(connection.error()));
  connection_ = std::move(*connection);

  if (auto accepted = connection_->request("host:devices"); !accepted) {
    return tl::unexpected(std::move(accepted.error()));
  }
  const auto list = connection_->read_length_prefixed();
  if (!list) return tl::unexpected(list.error());
  const auto entries = parse_device_list(*list);
  if (!entries) return tl::unexpected(entries.error());
  auto selected = serial ? named_serial(*entries, *serial) : single_serial(*entries);
  if (!selected) return tl::unexpected(std::move(selected.error()));
  return DeviceHandle{std::move(*selected), address_};
}

}  // namespace velmora::adb
