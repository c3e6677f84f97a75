#include "devicesim/host_services.h"

#include <cstdlib>
#include <vector>

#include "devicesim/shell.h"
#include "devicesim/wire.h"

namespace devicesim {

// As mksh does with a terminal, the device echoes what is typed and prompts; without one it
// only runs the lines.
asio::awaitable<void> serve_interactive_shell(HostConnection& connection, SimDevice& device,
                                              bool v2, bool pty) {
  const std::string prompt = device.model().property("ro.product.device").empty()
                                 ? "epaper:/ $ "
                                 : device.model().property("ro.product.device") + ":/ $ ";
  auto send = [&](int stream, std::string text) -> asio::awaitable<bool> {
    if (pty) {
      std::string converted;
      for (char c : text) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
      text = std::move(converted);
    }
    if (text.empty()) co_return true;
    if (!v2) co_return co_await connection.write(text);
    co_return co_await connection.write(shell_packet(stream, text));
  };
  std::string line;
  int status = 0;
  bool done = false;
  auto run_line = [&]() -> asio::awaitable<bool> {
    std::string trimmed = line;
    line.clear();
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r"));
    if (trimmed == "exit" || trimmed.rfind("exit ", 0) == 0) {
      status = trimmed.size() > 5 ? std::atoi(trimmed.c_str() + 5) : status;
      done = true;
      co_return true;
    }
    if (!trimmed.empty()) {
      const ShellResult result = run_shell(device.model(), trimmed);
      for (const OutputChunk& chunk : result.chunks)
        if (!co_await send(chunk.stream, chunk.data)) co_return false;
      status = result.exit_status;
    }
    if (!pty) co_return true;
    co_return co_await send(1, prompt);
  };
  if (pty) {
    if (!co_await send(1, prompt)) co_return;
  }
  // On the heap: a 4 KiB array in this coroutine's frame makes GCC 12 warn, wrongly, that the
  // frame is freed by a mismatched operator delete.
  std::vector<char> buffer(4096);
  while (!done) {
    std::string data;
    if (v2) {
      auto header = co_await connection.read_exact(5);
      if (!header) co_return;
      auto payload = co_await connection.read_exact(read_le32(*header, 1));
      if (!payload) co_return;
      if ((*header)[0] == 4) break;  // the client closed its standard input
      if ((*header)[0] != 0) continue;
      data = std::move(*payload);
    } else {
      const auto n = co_await connection.read_some(buffer);
      if (!n) break;
      data.assign(buffer.data(), *n);
    }
    for (char c : data) {
      if (done) break;
      if (!pty) {
        if (c == '\n') {
          if (!co_await run_line()) co_return;
        } else {
          line += c;
        }
        continue;
      }
      bool ok = true;
      if (c == '\r' || c == '\n') {
        ok = co_await send(1, "\n");
        if (ok) ok = co_await run_line();
      } else if (c == 0x7f || c == 0x08) {
        if (!line.empty()) {
          line.pop_back();
          ok = co_await send(1, "\b \b");
        }
      } else if (c == 0x03) {
        line.clear();
        ok = co_await send(1, "^C\n" + prompt);
      } else if (c == 0x04) {
        done = line.empty();
      } else {
        line += c;
        ok = co_await send(1, std::string(1, c));
      }
      if (!ok) co_return;
    }
  }
  if (!done && !line.empty()) {
    if (!co_await run_line()) co_return;
  }
  if (v2) co_await connection.write(shell_packet(3, std::string(1, static_cast<char>(status))));
}

}  // namespace devicesim
