#include "devicesim/host_session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <asio.hpp>

#include "devicesim/shell.h"

namespace devicesim {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

constexpr const char* kServerVersion = "0029";  // Debian's adb 29.0.6 speaks protocol 41
constexpr const char* kServerFeatures =
    "shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir,apex,abb,fixed_push_symlink_timestamp,abb_exec,"
    "remount_shell,track_app";
constexpr const char* kUnauthorized =
    "device unauthorized.\n"
    "This adb server's $ADB_VENDOR_KEYS is not set\n"
    "Try 'adb kill-server' if that seems wrong.\n"
    "Otherwise check for a confirmation dialog on your device.";
constexpr std::size_t kSyncDataMax = 64 * 1024;
constexpr std::size_t kSyncPathMax = 1024;
constexpr std::size_t kShellPacketMax = 64 * 1024;
constexpr std::size_t kInstallMax = std::size_t{2} << 30;  // the model keeps packages in memory
constexpr auto kDrainTimeout = std::chrono::seconds(2);

std::string hex4(std::size_t n) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04zx", n & 0xffff);
  return buffer;
}

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

std::string le64(std::uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

std::uint32_t read_le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

class Connection {
 public:
  Connection(tcp::socket socket, Simulator& simulator)
      : socket_(std::move(socket)), sim_(simulator) {}

  awaitable<void> run() {
    for (;;) {
      auto request = co_await read_request();
      if (!request) co_return;
      sim_.record_request(*request);
      if (auto budget = sim_.take_drop(*request)) budget_ = *budget;
      if (auto message = sim_.take_fail(*request)) {
        co_await fail(*message);
        co_return co_await finish();
      }
      if (starts_with(*request, "host")) {
        if (!co_await host_request(*request)) co_return co_await finish();
        continue;
      }
      co_await device_service(*request);
      co_return co_await finish();
    }
  }

 private:
  // --- bytes on the wire -------------------------------------------------------------------

  awaitable<std::optional<std::string>> read_exact(std::size_t n) {
    std::string data(n, '\0');
    if (n == 0) co_return data;
    std::error_code ec;
    co_await asio::async_read(socket_, asio::buffer(data), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return std::nullopt;
    co_return data;
  }

  awaitable<bool> read_into(char* destination, std::size_t n) {
    if (n == 0) co_return true;
    std::error_code ec;
    co_await asio::async_read(socket_, asio::buffer(destination, n),
                              asio::redirect_error(use_awaitable, ec));
    co_return !ec;
  }

  awaitable<std::optional<std::string>> read_request() {
    auto length = co_await read_exact(4);
    if (!length) co_return std::nullopt;
    std::size_t n = 0;
    for (char c : *length) {
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                    : -1;
      if (digit < 0) co_return std::nullopt;
      n = n * 16 + static_cast<std::size_t>(digit);
    }
    co_return co_await read_exact(n);
  }

  // Writes, or writes the part the drop fault allows and closes; false once dropped.
  awaitable<bool> write(std::string_view data) {
    if (dropped_) co_return false;
    std::size_t n = data.size();
    if (budget_) n = std::min(n, *budget_);
    std::error_code ec;
    if (n > 0)
      co_await asio::async_write(socket_, asio::buffer(data.data(), n),
                                 asio::redirect_error(use_awaitable, ec));
    if (budget_) *budget_ -= n;
    if (ec || n < data.size()) {
      dropped_ = true;
      socket_.close(ec);
      co_return false;
    }
    co_return true;
  }

  awaitable<bool> okay() { co_return co_await write("OKAY"); }

  awaitable<bool> fail(std::string_view message) {
    co_return co_await write("FAIL" + hex4(message.size()) + std::string(message));
  }

  awaitable<bool> okay_with(std::string_view payload) {
    co_return co_await write("OKAY" + hex4(payload.size()) + std::string(payload));
  }

  // Half-closes, then reads until the client closes (or a short while passes), so that unread
  // client bytes never turn the close into a reset that could eat the answer's tail.
  awaitable<void> finish() {
    if (dropped_ || !socket_.is_open()) co_return;
    std::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    asio::steady_timer timer(socket_.get_executor());
    timer.expires_after(kDrainTimeout);
    timer.async_wait([socket = &socket_](std::error_code wait_error) {
      if (!wait_error) {
        std::error_code ignored;
        socket->cancel(ignored);
      }
    });
    std::array<char, 4096> sink;
    for (;;) {
      co_await socket_.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
      if (ec) break;
    }
    timer.cancel();
    socket_.close(ec);
  }

  // --- host requests -----------------------------------------------------------------------

  // Picks the device a request names; on failure the error text the real server sends.
  std::shared_ptr<SimDevice> resolve(const std::optional<std::string>& serial, std::string& error) {
    std::shared_ptr<SimDevice> device;
    if (serial) {
      device = sim_.find(*serial);
      if (!device) {
        error = "device '" + *serial + "' not found";
        return nullptr;
      }
    } else {
      auto devices = sim_.devices();
      if (devices.empty()) {
        error = "no devices/emulators found";
        return nullptr;
      }
      if (devices.size() > 1) {
        error = "more than one device/emulator";
        return nullptr;
      }
      device = devices.front();
    }
    const std::string state = device->state();
    if (state == "device") return device;
    if (state == "unauthorized")
      error = kUnauthorized;
    else if (state == "offline")
      error = "device offline";
    else if (state == "authorizing")
      error = "device still authorizing";
    else if (state == "connecting")
      error = "device still connecting";
    else
      error = "device offline";
    return nullptr;
  }

  std::string device_list(bool long_form) const {
    std::string list;
    for (const auto& d : sim_.devices()) {
      if (long_form) {
        std::string serial = d->serial();
        serial.resize(std::max<std::size_t>(serial.size(), 22), ' ');
        const std::string model = d->model().property("ro.product.model");
        std::string model_word;
        for (char c : model) model_word += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        list += serial + " " + d->state() + " usb:1-1 product:" + model_word +
                " model:" + model_word +
                " device:rk3566 transport_id:" + std::to_string(transport_id(d)) + "\n";
      } else {
        list += d->serial() + "\t" + d->state() + "\n";
      }
    }
    return list;
  }

  std::uint64_t transport_id(const std::shared_ptr<SimDevice>& device) const {
    auto devices = sim_.devices();
    auto it = std::find(devices.begin(), devices.end(), device);
    return static_cast<std::uint64_t>(it - devices.begin()) + 1;
  }

  // Returns true when the connection stays open for another request.
  awaitable<bool> host_request(const std::string& request) {
    std::optional<std::string> serial;
    std::string command;
    if (starts_with(request, "host:")) {
      command = request.substr(5);
    } else if (starts_with(request, "host-serial:")) {
      const std::string rest = request.substr(12);
      const auto colon = rest.rfind(':');
      if (colon == std::string::npos) co_return co_await fail("closed"), false;
      serial = rest.substr(0, colon);
      command = rest.substr(colon + 1);
    } else if (starts_with(request, "host-usb:") || starts_with(request, "host-local:")) {
      command = request.substr(request.find(':') + 1);
    } else {
      co_await fail("closed");
      co_return false;
    }

    if (command == "version") {
      co_await okay_with(kServerVersion);
      co_return false;
    }
    if (command == "devices" || command == "devices-l") {
      co_await okay_with(device_list(command == "devices-l"));
      co_return false;
    }
    if (command == "host-features") {
      co_await okay_with(kServerFeatures);
      co_return false;
    }
    if (command == "kill") {
      co_await okay();  // the simulator outlives clients that restart "their" server
      co_return false;
    }
    if (command == "track-devices") {
      co_await okay_with(device_list(false));
      co_return true;  // further requests are unusual; the client closes when done
    }
    if (command == "features" || command == "get-state" || command == "get-serialno" ||
        command == "get-devpath") {
      std::string error;
      auto device = transport_;
      if (!device || serial) device = resolve(serial, error);
      if (!device && command == "get-state" && !error.empty() && serial) {
        // get-state reports states other than "device" instead of refusing.
        if (auto d = sim_.find(*serial)) device = d;
      }
      if (!device) {
        co_await fail(error);
        co_return false;
      }
      if (command == "features")
        co_await okay_with(device->features());
      else if (command == "get-state")
        co_await okay_with(device->state());
      else if (command == "get-serialno")
        co_await okay_with(device->serial());
      else
        co_await okay_with("usb:1-1");
      co_return false;
    }

    // Transport selection keeps the connection for the service that follows.
    std::optional<std::string> target;
    bool with_id = false;
    bool any = false;
    if (starts_with(command, "transport:")) {
      target = command.substr(10);
    } else if (starts_with(command, "tport:serial:")) {
      target = command.substr(13);
      with_id = true;
    } else if (command == "transport-any" || command == "transport-usb" ||
               command == "transport-local") {
      any = true;
    } else if (command == "tport:any" || command == "tport:usb" || command == "tport:local") {
      any = true;
      with_id = true;
    } else if (starts_with(command, "transport-id:")) {
      const std::string id = command.substr(13);
      auto devices = sim_.devices();
      std::size_t n = 0;
      for (char c : id) n = std::isdigit(static_cast<unsigned char>(c)) ? n * 10 + (c - '0') : 0;
      if (n == 0 || n > devices.size()) {
        co_await fail("no device with transport id '" + id + "'");
        co_return false;
      }
      target = devices[n - 1]->serial();
    }
    if (target || any) {
      std::string error;
      auto device = resolve(target, error);
      if (!device) {
        co_await fail(error);
        co_return false;
      }
      transport_ = device;
      if (!co_await okay()) co_return false;
      // (co_await stays out of && and ||: GCC 12 miscompiles it there.)
      if (with_id) {
        if (!co_await write(le64(transport_id(device)))) co_return false;
      }
      co_return true;
    }
    co_await fail("closed");
    co_return false;
  }

  // --- device services ---------------------------------------------------------------------

  awaitable<void> device_service(const std::string& request) {
    std::string error;
    auto device = transport_ ? transport_ : resolve(std::nullopt, error);
    if (!device) {
      co_await fail(error);
      co_return;
    }
    if (starts_with(request, "shell")) co_return co_await shell(*device, request.substr(5));
    if (starts_with(request, "exec:")) co_return co_await exec(*device, request.substr(5));
    if (request == "sync:") co_return co_await sync(*device);
    co_await fail("closed");
  }

  awaitable<void> shell(SimDevice& device, const std::string& rest) {
    bool v2 = false;
    bool pty = true;  // adbd's default for a shell without a command
    std::string command;
    if (starts_with(rest, ":")) {
      command = rest.substr(1);
    } else if (starts_with(rest, ",")) {
      const auto colon = rest.find(':');
      if (colon == std::string::npos) {
        co_await fail("closed");
        co_return;
      }
      std::string_view args(rest.data() + 1, colon - 1);
      while (!args.empty()) {
        const auto comma = args.find(',');
        const std::string_view arg = args.substr(0, comma);
        if (arg == "v2") v2 = true;
        if (arg == "raw") pty = false;
        if (arg == "pty") pty = true;
        args = comma == std::string_view::npos ? std::string_view() : args.substr(comma + 1);
      }
      command = rest.substr(colon + 1);
    } else {
      co_await fail("closed");
      co_return;
    }
    if (v2 && device.features().find("shell_v2") == std::string::npos) {
      co_await fail("closed");  // a device without the version-2 shell does not know the service
      co_return;
    }
    if (!co_await okay()) co_return;
    if (command.empty()) co_return co_await interactive(device, v2, pty);
    const ShellResult result = run_shell(device.model(), command);
    if (!v2) {
      co_await write(result.merged());
      co_return;
    }
    for (const OutputChunk& chunk : result.chunks) {
      for (std::size_t at = 0; at < chunk.data.size(); at += kShellPacketMax) {
        const std::string piece = chunk.data.substr(at, kShellPacketMax);
        if (!co_await write(std::string(1, static_cast<char>(chunk.stream)) +
                            le32(static_cast<std::uint32_t>(piece.size())) + piece))
          co_return;
      }
    }
    if (sim_.bad_shell_channel()) {
      if (!co_await write(std::string("\x07", 1) + le32(1) + "?")) co_return;
    }
    const char status = static_cast<char>(result.exit_status & 0xff);
    co_await write(std::string("\x03", 1) + le32(1) + std::string(1, status));
  }

  // A shell without a command: one command line per input line, until "exit" or the end of
  // the input. With a terminal the device echoes what is typed and prompts, as mksh does.
  awaitable<void> interactive(SimDevice& device, bool v2, bool pty) {
    const std::string prompt = device.model().property("ro.product.device").empty()
                                   ? "epaper:/ $ "
                                   : device.model().property("ro.product.device") + ":/ $ ";
    auto send = [&](int stream, std::string text) -> awaitable<bool> {
      if (pty) {
        std::string converted;
        for (char c : text) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
        text = std::move(converted);
      }
      if (text.empty()) co_return true;
      if (!v2) co_return co_await write(text);
      co_return co_await write(std::string(1, static_cast<char>(stream)) +
                               le32(static_cast<std::uint32_t>(text.size())) + text);
    };
    std::string line;
    int status = 0;
    bool done = false;
    auto run_line = [&]() -> awaitable<bool> {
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
    std::array<char, 4096> buffer;
    while (!done) {
      std::string data;
      std::error_code ec;
      if (v2) {
        auto header = co_await read_exact(5);
        if (!header) co_return;
        auto payload = co_await read_exact(read_le32(*header, 1));
        if (!payload) co_return;
        if ((*header)[0] == 4) break;  // the client closed its standard input
        if ((*header)[0] != 0) continue;
        data = std::move(*payload);
      } else {
        const std::size_t n = co_await socket_.async_read_some(
            asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
        if (ec) break;
        data.assign(buffer.data(), n);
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
    if (v2)
      co_await write(std::string("\x03", 1) + le32(1) + std::string(1, static_cast<char>(status)));
  }

  awaitable<void> exec(SimDevice& device, const std::string& command) {
    if (!co_await okay()) co_return;
    std::string input;
    if (auto size = streamed_install_size(command)) {
      if (*size > kInstallMax) {
        co_await write("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE: Failed to allocate " +
                       std::to_string(*size) + " bytes]\n");
        co_return;
      }
      auto bytes = co_await read_exact(*size);
      if (!bytes) co_return;  // the client gave up before sending the package
      input = std::move(*bytes);
      if (auto reply = sim_.install_reply()) {
        co_await write(*reply);
        co_return;
      }
    }
    co_await write(run_shell(device.model(), command, std::move(input)).merged());
  }

  // --- sync ----------------------------------------------------------------------------------

  awaitable<bool> sync_fail(std::string_view message) {
    co_return co_await write("FAIL" + le32(static_cast<std::uint32_t>(message.size())) +
                             std::string(message));
  }

  awaitable<void> sync(SimDevice& device) {
    if (!co_await okay()) co_return;
    for (;;) {
      auto header = co_await read_exact(8);
      if (!header) co_return;
      const std::string id = header->substr(0, 4);
      const std::uint32_t length = read_le32(*header, 4);
      if (id == "QUIT") co_return;
      if (id != "STAT" && id != "STA2" && id != "LST2" && id != "LIST" && id != "RECV" &&
          id != "SEND") {
        co_await sync_fail("unknown sync request '" + id + "'");
        co_return;
      }
      if (length > kSyncPathMax) {
        co_await sync_fail("path too long");
        co_return;
      }
      auto path = co_await read_exact(length);
      if (!path) co_return;
      bool ok = true;
      if (id == "SEND")
        ok = co_await sync_send(device, *path);
      else if (id == "RECV")
        ok = co_await sync_recv(device, *path);
      else if (id == "LIST")
        ok = co_await sync_list(device, *path);
      else
        ok = co_await sync_stat(device, id, *path);
      if (!ok) co_return;
    }
  }

  awaitable<bool> sync_stat(SimDevice& device, const std::string& id, const std::string& path) {
    auto file = device.model().file(path);
    std::uint32_t mode = 0;
    if (file) mode = (file->directory ? 0040000u : 0100000u) | file->mode;
    const std::uint64_t size = file ? file->bytes.size() : 0;
    const std::uint32_t mtime = file ? file->mtime : 0;
    if (id == "STAT")
      co_return co_await write("STAT" + le32(mode) + le32(static_cast<std::uint32_t>(size)) +
                               le32(mtime));
    const std::uint32_t error = file ? 0 : 2;  // ENOENT
    co_return co_await write(id + le32(error) + le64(file ? 0xfd00 : 0) + le64(file ? 4242 : 0) +
                             le32(mode) + le32(file ? 1 : 0) + le32(file ? 2000 : 0) +
                             le32(file ? 1015 : 0) + le64(size) + le64(mtime) + le64(mtime) +
                             le64(mtime));
  }

  awaitable<bool> sync_list(SimDevice& device, const std::string& path) {
    const std::string dir = normalise_path(path);
    const std::string prefix = dir == "/" ? "/" : dir + "/";
    const DeviceState state = device.model().snapshot();
    for (const auto& [name, file] : state.files) {
      if (name.size() <= prefix.size() || name.rfind(prefix, 0) != 0 ||
          name.find('/', prefix.size()) != std::string::npos)
        continue;
      const std::string leaf = name.substr(prefix.size());
      const std::uint32_t mode = (file.directory ? 0040000u : 0100000u) | file.mode;
      if (!co_await write("DENT" + le32(mode) +
                          le32(static_cast<std::uint32_t>(file.bytes.size())) + le32(file.mtime) +
                          le32(static_cast<std::uint32_t>(leaf.size())) + leaf))
        co_return false;
    }
    co_return co_await write("DONE" + le32(0) + le32(0) + le32(0) + le32(0));
  }

  awaitable<bool> sync_recv(SimDevice& device, const std::string& path) {
    auto file = device.model().file(path);
    if (!file || file->directory)
      co_return co_await sync_fail(file ? "Is a directory" : "No such file or directory");
    for (std::size_t at = 0; at < file->bytes.size(); at += kSyncDataMax) {
      const std::string piece = file->bytes.substr(at, kSyncDataMax);
      if (!co_await write("DATA" + le32(static_cast<std::uint32_t>(piece.size())) + piece))
        co_return false;
    }
    co_return co_await write("DONE" + le32(0));
  }

  awaitable<bool> sync_send(SimDevice& device, const std::string& spec) {
    const auto comma = spec.rfind(',');
    const std::string path = spec.substr(0, comma);
    std::uint32_t mode = 0644;
    if (comma != std::string::npos) {
      // Parsed like strtoul(text, nullptr, 0): "0777" is octal, "33188" decimal.
      const std::string text = spec.substr(comma + 1);
      try {
        mode = static_cast<std::uint32_t>(std::stoul(text, nullptr, 0)) & 0777;
      } catch (const std::exception&) {
        mode = 0;
      }
    }
    // Chunks are kept apart and joined once at the end: growing one buffer chunk by chunk
    // copies and faults in large packages several times over.
    std::vector<std::string> chunks;
    std::size_t total = 0;
    std::uint32_t mtime = 0;
    std::string header(8, '\0');
    for (;;) {
      if (!co_await read_into(header.data(), header.size())) co_return false;
      const std::string id = header.substr(0, 4);
      const std::uint32_t length = read_le32(header, 4);
      if (id == "DONE") {
        mtime = length;
        break;
      }
      if (id != "DATA") {
        co_await sync_fail("invalid data message '" + id + "'");
        co_return false;
      }
      if (length > kSyncDataMax) {
        co_await sync_fail("data too large");
        co_return false;
      }
      std::string& chunk = chunks.emplace_back(length, '\0');
      if (!co_await read_into(chunk.data(), length)) co_return false;
      total += length;
    }
    std::string data;
    data.reserve(total);
    for (const std::string& chunk : chunks) data += chunk;
    chunks.clear();
    if (auto message = sim_.sync_fail()) co_return co_await sync_fail(*message);
    const std::string error = device.model().with_state([&](DeviceState& state) -> std::string {
      const std::string target = normalise_path(path);
      auto existing = state.files.find(target);
      if (existing != state.files.end() && existing->second.directory)
        return "couldn't create file: Is a directory";
      const auto slash = target.rfind('/');
      std::string reason;
      if (slash > 0 && !state.make_dirs(target.substr(0, slash), &reason))
        return "secure_mkdirs() failed: " + reason;
      if (!DeviceState::writable(target)) return "couldn't create file: Permission denied";
      state.files[target] = FileEntry{std::move(data), mode, false, mtime};
      return {};
    });
    if (!error.empty()) co_return co_await sync_fail(error);
    co_return co_await write("OKAY" + le32(0));
  }

  tcp::socket socket_;
  Simulator& sim_;
  std::shared_ptr<SimDevice> transport_;
  std::optional<std::size_t> budget_;
  bool dropped_ = false;
};

}  // namespace

awaitable<void> serve_connection(tcp::socket socket, Simulator& simulator) {
  Connection connection(std::move(socket), simulator);
  co_await connection.run();
}

}  // namespace devicesim
