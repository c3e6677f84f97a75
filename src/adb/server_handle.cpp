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

ServerHandle::ServerHandle(ServerAddress address, std::string tool_path)
    : address_(std::move(address)), tool_path_(std::move(tool_path)) {}

AdbResult<DeviceHandle> ServerHandle::select_single_device(
    const std::optional<std::string>& serial) {
  if (is_local_server_host(address_.host)) {
    // Its status and a failure to launch are deliberately ignored: the connection below then
    // fails with a clear reason of its own. A start that never ends is another matter: the
    // program waits forever on a server that accepts connections but never answers.
    const auto started =
        platform::run_and_wait_for(tool_path_, {"start-server"}, address_.limits.start_server);
    if (started && !*started) {
      return tl::unexpected(
          AdbError::timed_out("the ADB server does not answer (\"adb start-server\" did not finish "
                              "within " +
                              describe_duration(address_.limits.start_server) + ")"));
    }
  }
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
