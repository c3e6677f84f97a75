#include "adb/shell.h"

#include <algorithm>
#include <memory>

#include "adb/connection.h"
#include "adb/protocol.h"
#include "platform/env.h"

namespace velmora::adb {
namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;

// The features of the selected device; a refused or broken features request counts as none,
// a refused device selection is an error.
AdbResult<DeviceFeatures> query_features(const DeviceHandle& device) {
  auto connection = connect_to_device(device);
  if (!connection) return tl::unexpected(std::move(connection.error()));
  if (!connection->request("host:features")) return DeviceFeatures{};
  const auto list = connection->read_length_prefixed();
  return list ? parse_features(*list) : DeviceFeatures{};
}

}  // namespace

DeviceFeatures parse_features(std::string_view list) {
  DeviceFeatures features;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = list.substr(0, comma);
    if (entry == "shell_v2") features.shell_v2 = true;
    if (entry == "cmd") features.cmd = true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return features;
}

bool is_plain_terminal_name(std::string_view term) {
  if (term.size() > 64) return false;
  return std::all_of(term.begin(), term.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '+';
  });
}

std::string shell_service(std::string_view command, const DeviceFeatures& features,
                          const std::optional<std::string>& term) {
  std::string service;
  if (features.use_shell_v2()) {
    service = "shell,v2";
    if (term && is_plain_terminal_name(*term)) service += ",TERM=" + *term;
    service += ",raw:";
  } else {
    service = "shell:";
  }
  service += command;
  return service;
}

void ShellV2Decoder::deliver(std::string_view payload) const {
  if (payload.empty()) return;
  if (channel_ == protocol::kShellStdout) {
    if (collectors_.output) collectors_.output(payload);
  } else if (collectors_.error) {
    collectors_.error(payload);
  } else if (collectors_.output) {
    collectors_.output(payload);
  }
}

AdbResult<void> ShellV2Decoder::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    switch (state_) {
      case State::Payload: {
        const std::size_t take = std::min<std::size_t>(remaining_, bytes.size());
        deliver(bytes.substr(0, take));
        bytes.remove_prefix(take);
        remaining_ -= static_cast<std::uint32_t>(take);
        if (remaining_ == 0) state_ = State::Header;
        break;
      }
      case State::ExitByte:
        exit_status_ = static_cast<std::uint8_t>(bytes.front());
        bytes.remove_prefix(1);
        state_ = State::Header;
        break;
      case State::Header: {
        const std::size_t take = std::min(protocol::kShellHeaderSize - header_size_, bytes.size());
        std::copy_n(bytes.data(), take, header_ + header_size_);
        header_size_ += take;
        bytes.remove_prefix(take);
        if (header_size_ < protocol::kShellHeaderSize) break;
        header_size_ = 0;
        channel_ = static_cast<std::uint8_t>(header_[0]);
        const std::uint32_t length = protocol::get_u32le(header_ + 1);
        if (channel_ == protocol::kShellExit) {
          if (length > 1) {
            return tl::unexpected(
                AdbError::protocol("Invalid exit packet of " + std::to_string(length) + " bytes"));
          }
          // An empty exit packet carries no status, but it still says the command ended.
          exited_ = true;
          if (length == 1) state_ = State::ExitByte;
        } else if (channel_ == protocol::kShellStdout || channel_ == protocol::kShellStderr) {
          remaining_ = length;
          if (length != 0) state_ = State::Payload;
        } else {
          return tl::unexpected(AdbError::protocol("Invalid channel " + std::to_string(channel_)));
        }
        break;
      }
    }
  }
  return {};
}

AdbResult<void> ShellV2Decoder::finish() const {
  if (state_ != State::Header || header_size_ != 0) {
    return tl::unexpected(AdbError::protocol("the shell stream ended inside a packet"));
  }
  // Debian's ADB server ends the stream just so when the device goes away: the command may
  // not have run, or not to its end.
  if (!exited_) {
    return tl::unexpected(AdbError::protocol(
        "the connection to the device was lost before the command finished (the shell stream "
        "ended without its exit status)"));
  }
  return {};
}

namespace {

// What the stream said about the command's end.
struct StreamEnd {
  std::optional<std::uint8_t> exit_status;
};

// run_shell, ended early with the error `stop` returns once it returns one after a piece.
AdbResult<StreamEnd> stream_unobserved(const DeviceHandle& device, std::string_view command,
                                       const ShellCollectors& collectors,
                                       const std::function<std::optional<AdbError>()>& stop) {
  const auto queried = query_features(device);
  if (!queried) return tl::unexpected(queried.error());
  const DeviceFeatures features = *queried;

  auto connection = connect_to_device(device);
  if (!connection) return tl::unexpected(std::move(connection.error()));
  const std::string service = shell_service(command, features, platform::env_text("TERM"));
  if (auto accepted = connection->request(service); !accepted) {
    return tl::unexpected(std::move(accepted.error()));
  }

  const auto buffer = std::make_unique<char[]>(kReadBufferSize);
  ShellV2Decoder decoder(collectors);
  for (;;) {
    const auto count = connection->read_some(buffer.get(), kReadBufferSize);
    if (!count) return tl::unexpected(std::move(count.error()));
    if (*count == 0) break;
    const std::string_view piece(buffer.get(), *count);
    if (!features.use_shell_v2()) {
      if (collectors.output) collectors.output(piece);
    } else if (auto fed = decoder.feed(piece); !fed) {
      return tl::unexpected(std::move(fed.error()));
    }
    if (stop) {
      if (auto reason = stop()) {
        connection->close();
        return tl::unexpected(std::move(*reason));
      }
    }
  }
  if (!features.use_shell_v2()) return StreamEnd{};
  if (auto finished = decoder.finish(); !finished) return tl::unexpected(finished.error());
  return StreamEnd{decoder.exit_status()};
}

// stream_unobserved, with the command, what came back on either stream and how it ended told to
// the handle's observer.
AdbResult<StreamEnd> stream_shell(const DeviceHandle& device, std::string_view command,
                                  const ShellCollectors& collectors,
                                  const std::function<std::optional<AdbError>()>& stop) {
  DeviceObserver* const observer = device.observer.get();
  if (observer == nullptr) return stream_unobserved(device, command, collectors, stop);
  observer->request("shell: " + std::string(command));
  const Collector& to_error = collectors.error ? collectors.error : collectors.output;
  const ShellCollectors observed{[&](std::string_view piece) {
                                   observer->reply(piece);
                                   if (collectors.output) collectors.output(piece);
                                 },
                                 [&](std::string_view piece) {
                                   observer->reply(piece);
                                   if (to_error) to_error(piece);
                                 }};
  auto ran = stream_unobserved(device, command, observed, stop);
  if (!ran) {
    observer->ended("failed: " + ran.error().message());
  } else if (ran->exit_status) {
    observer->ended("exit status " + std::to_string(*ran->exit_status));
  } else {
    observer->ended("ended (this shell protocol carries no exit status)");
  }
  return ran;
}

}  // namespace

AdbResult<void> run_shell(const DeviceHandle& device, std::string_view command,
                          const ShellCollectors& collectors) {
  if (auto ran = stream_shell(device, command, collectors, {}); !ran) {
    return tl::unexpected(std::move(ran.error()));
  }
  return {};
}

AdbResult<CapturedOutput> run_shell_captured(const DeviceHandle& device, std::string_view command,
                                             std::size_t limit) {
  CapturedOutput captured;
  bool over = false;
  const ShellCollectors collectors{[&](std::string_view piece) {
                                     if (over || piece.size() > limit - captured.bytes.size()) {
                                       over = true;
                                       return;
                                     }
                                     captured.bytes += piece;
                                   },
                                   {}};
  const auto stop = [&]() -> std::optional<AdbError> {
    if (!over) return std::nullopt;
    return AdbError::protocol("the output of \"" + std::string(command.substr(0, 60)) +
                              "\" passed the limit of " +
                              (limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                       : std::to_string(limit) + " bytes") +
                              "; the command was ended");
  };
  auto ran = stream_shell(device, command, collectors, stop);
  if (!ran) return tl::unexpected(std::move(ran.error()));
  captured.exit_status = ran->exit_status;
  return captured;
}

}  // namespace velmora::adb
