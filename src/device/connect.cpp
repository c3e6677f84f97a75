#include "device/connect.h"

#include <algorithm>
#include <thread>

#include "platform/console.h"
#include "tasks/abort.h"
#include "tasks/tasks.h"
#include "term/prompt.h"
#include "term/style.h"

namespace velmora::device {
namespace {

using platform::Stream;

constexpr term::Emoji kConnectMarker{"\xF0\x9F\x93\xB1", "\xE2\x9C\x93"};  // U+1F4F1 / U+2713
// The failure block's five lines and the answered question.
constexpr std::size_t kRetryBlockLines = 6;

// Pause between two attempts of an unattended wait.
constexpr std::chrono::milliseconds kAttemptPause{500};

// The unattended stage: one spinner line while attempts repeat until the deadline.
tl::expected<adb::DeviceHandle, ConnectStop> wait_for_device(
    adb::ServerHandle& server, const std::optional<std::string>& serial, std::chrono::seconds wait,
    bool colors) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  tasks::Task task = tasks::Task::create(kConnectMarker);
  for (;;) {
    auto device = server.select_single_device(serial);
    const auto now = std::chrono::steady_clock::now();
    if (!device && now < deadline) {
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(kAttemptPause, deadline - now));
      continue;
    }
    task.spinner().finish_and_clear();
    if (device) return std::move(*device);
    platform::write(Stream::Out,
                    connection_failure_block(InstallerError(std::move(device.error())), colors));
    return tl::unexpected(ConnectStop::NoDevice);
  }
}

}  // namespace

std::string connection_failure_block(const InstallerError& error, bool colors) {
  return term::paint("Error connecting to device:", term::kRed, colors) + "\n" +
         term::paint(error.message(), term::kDim, colors) + "\n\n" +
         term::paint("No device detected, please connect your device...", term::kYellow, colors) +
         "\n\n";
}

tl::expected<adb::DeviceHandle, ConnectStop> connect_device(adb::ServerHandle& server,
                                                            const ConnectOptions& options) {
  const bool colors = term::colors_enabled(Stream::Out);
  if (options.unattended_wait) {
    return wait_for_device(server, options.serial, *options.unattended_wait, colors);
  }
  for (;;) {
    tasks::Task task = tasks::Task::create(kConnectMarker);
    auto device = server.select_single_device(options.serial);
    task.spinner().finish_and_clear();
    if (device) return std::move(*device);

    platform::write(Stream::Out,
                    connection_failure_block(InstallerError(std::move(device.error())), colors));
    auto again = term::ask_yes_no("Do you want to try to connect again?", true, Stream::Out);
    if (!again) {
      tasks::print_abort(again.error().message);
      return tl::unexpected(ConnectStop::QuestionFailed);
    }
    if (!*again) {
      platform::write(Stream::Out,
                      "\n" + term::paint("Exiting installer...", term::kRed, colors) + "\n");
      return tl::unexpected(ConnectStop::Declined);
    }
    term::erase_lines(Stream::Out, kRetryBlockLines);
  }
}

}  // namespace velmora::device
