// The link model's waits for the services: bytes on the cable and install time on the display.
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "devicesim/host_services.h"

namespace devicesim {
namespace {

asio::awaitable<void> wait_until(Link::Clock::time_point when) {
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  std::error_code ignored;  // a server shutting down cancels the wait
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

asio::awaitable<void> pass_link(SimDevice& device, std::uint64_t bytes) {
  if (!device.link()) co_return;
  co_await wait_until(device.link()->reserve(bytes, Link::Clock::now()));
}

asio::awaitable<ShellResult> run_shell_paced(SimDevice& device, const std::string& command,
                                             std::string input) {
  auto installed = [&] {
    return device.model().with_state([](DeviceState& state) { return state.installed_bytes; });
  };
  const std::uint64_t before = installed();
  ShellResult result = run_shell(device.model(), command, std::move(input));
  const std::uint64_t bytes = installed() - before;
  if (bytes > 0 && device.install_ms_per_mib() > 0) {
    const double ms =
        static_cast<double>(bytes) / (1 << 20) * static_cast<double>(device.install_ms_per_mib());
    co_await wait_until(Link::Clock::now() +
                        std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000)));
  }
  co_return result;
}

}  // namespace devicesim
