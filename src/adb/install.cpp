#include "adb/install.h"

#include <algorithm>
#include <memory>
#include <string>

#include "adb/connection.h"
#include "platform/byte_source.h"
#include "platform/files.h"
#include "platform/text.h"

namespace velmora::adb {
namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kMaxReplySize = 1024;
constexpr std::string_view kSuccessReply = "Success\n";

AdbError file_error(platform::IoError error, const std::filesystem::path& apk) {
  error.text = platform::path_text(apk) + ": " + error.text;
  return AdbError::from_io(std::move(error));
}

// Reads the package manager's one reply to the end of the stream, in whatever pieces it comes,
// and judges it. A reply longer than any the package manager gives is cut and refused. The reply
// goes to `observer` when there is one.
AdbResult<void> read_install_reply(Connection& connection, DeviceObserver* observer) {
  std::string reply;
  char piece[kMaxReplySize + 1];
  while (reply.size() <= kMaxReplySize) {
    const auto count = connection.read_some(piece, kMaxReplySize + 1 - reply.size());
    if (!count) return tl::unexpected(count.error());
    if (*count == 0) break;
    reply.append(piece, *count);
  }
  if (observer != nullptr && !reply.empty()) observer->reply(reply);
  if (reply.empty()) {
    return tl::unexpected(
        AdbError::protocol("the device closed the install stream without a reply"));
  }
  if (reply == kSuccessReply) return {};
  const bool cut = reply.size() > kMaxReplySize;
  if (cut) reply.resize(kMaxReplySize);
  std::string text(platform::trim(platform::utf8_lossy(reply)));
  if (cut) text += " (cut at " + std::to_string(kMaxReplySize) + " bytes)";
  return tl::unexpected(AdbError::request_failed(std::move(text)));
}

AdbResult<void> install_unobserved(const DeviceHandle& device, platform::ByteSource& file,
                                   std::uint64_t size, const std::filesystem::path& apk,
                                   const ProgressCallback& progress) {
  DeviceObserver* const observer = device.observer.get();
  if (apk.extension() != ".apk") {
    return tl::unexpected(AdbError::local("not an APK file (the extension must be .apk): " +
                                          platform::path_text(apk)));
  }
  auto connection = connect_to_device(device);
  if (!connection) return tl::unexpected(std::move(connection.error()));
  const std::string service = "exec:cmd package 'install' -S " + std::to_string(size);
  if (auto accepted = connection->request(service); !accepted) return accepted;

  // Exactly `size` bytes: the package manager waits for that many, so a file that changed
  // since its size was read must neither leave it waiting nor overrun the stated size.
  const auto buffer = std::make_unique<char[]>(kChunkSize);
  for (std::uint64_t left = size; left != 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkSize));
    const auto count = file.read(buffer.get(), want);
    if (!count) return tl::unexpected(file_error(std::move(count.error()), apk));
    if (*count == 0) {
      return tl::unexpected(AdbError::local("the file became shorter while it was sent: " +
                                            platform::path_text(apk)));
    }
    if (auto sent = connection->write(std::string_view(buffer.get(), *count)); !sent) {
      // The package manager may have refused early and closed; its reply says why.
      auto reply = read_install_reply(*connection, observer);
      if (!reply && reply.error().kind == AdbError::Kind::RequestFailed) return reply;
      return sent;
    }
    left -= *count;
    if (progress) progress(*count);
  }
  return read_install_reply(*connection, observer);
}

// Runs `install` (an unobserved install given the progress callback to use), telling the
// device's observer, when there is one, what was asked and how it ended.
template <class Install>
AdbResult<void> observed(const DeviceHandle& device, const std::filesystem::path& apk,
                         const ProgressCallback& progress, Install&& install) {
  DeviceObserver* const observer = device.observer.get();
  if (observer == nullptr) return install(progress);
  observer->request("install: " + platform::path_text(apk) + " (streamed to cmd package install)");
  std::uint64_t sent = 0;
  auto installed = install([&](std::uint64_t count) {
    sent += count;
    if (progress) progress(count);
  });
  const std::string bytes = std::to_string(sent) + " bytes sent";
  observer->ended(installed ? "Success, " + bytes
                            : "failed after " + bytes + ": " + installed.error().message());
  return installed;
}

}  // namespace

AdbResult<void> install_apk(const DeviceHandle& device, const std::filesystem::path& apk,
                            const ProgressCallback& progress) {
  return observed(device, apk, progress, [&](const ProgressCallback& counted) -> AdbResult<void> {
    if (apk.extension() != ".apk") {
      return tl::unexpected(AdbError::local("not an APK file (the extension must be .apk): " +
                                            platform::path_text(apk)));
    }
    auto file = platform::open_file_source(apk);
    if (!file) return tl::unexpected(file_error(std::move(file.error()), apk));
    return install_unobserved(device, *file, file->size(), apk, counted);
  });
}

AdbResult<void> install_apk(const DeviceHandle& device, platform::ByteSource& source,
                            std::uint64_t size, const std::filesystem::path& apk,
                            const ProgressCallback& progress) {
  return observed(device, apk, progress, [&](const ProgressCallback& counted) {
    return install_unobserved(device, source, size, apk, counted);
  });
}

}  // namespace velmora::adb
