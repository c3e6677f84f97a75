#include "devicesim/host_services.h"

#include "devicesim/shell.h"

namespace devicesim {
namespace {

constexpr std::size_t kInstallMax = std::size_t{2} << 30;  // the model keeps packages in memory

}  // namespace

asio::awaitable<void> serve_exec(HostConnection& connection, SimDevice& device,
                                 const std::string& command) {
  if (!co_await connection.okay()) co_return;
  std::string input;
  if (auto size = streamed_install_size(command)) {
    if (*size > kInstallMax) {
      co_await connection.write(
          "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE: Failed to allocate " +
          std::to_string(*size) + " bytes]\n");
      co_return;
    }
    auto bytes = co_await connection.read_exact(*size);
    if (!bytes) co_return;  // the client gave up before sending the package
    input = std::move(*bytes);
    if (auto reply = connection.simulator().install_reply()) {
      co_await connection.write(*reply);
      co_return;
    }
  }
  co_await connection.write(with_noise(connection.simulator(), command,
                                       run_shell(device.model(), command, std::move(input)))
                                .merged());
}

}  // namespace devicesim
