#include "devicesim/host_services.h"

#include <algorithm>

#include "devicesim/shell.h"

namespace devicesim {
namespace {

constexpr std::size_t kInstallMax = std::size_t{2} << 30;  // the model keeps packages in memory
constexpr std::size_t kPiece = 64 * 1024;                  // what passes the cable at a time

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
    input.resize(*size);
    {
      const TransferWatch watch(connection.simulator(), device);
      for (std::size_t at = 0; at < *size; at += kPiece) {
        const std::size_t n = std::min(kPiece, *size - at);
        // The client gave up before sending the whole package.
        if (!co_await connection.read_into(input.data() + at, n)) co_return;
        co_await pass_link(device, n);
      }
    }
    if (auto reply = connection.simulator().install_reply()) {
      co_await connection.write(*reply);
      co_return;
    }
  }
  co_await connection.write(with_noise(connection.simulator(), command,
                                       co_await run_shell_paced(device, command, std::move(input)))
                                .merged());
}

}  // namespace devicesim
