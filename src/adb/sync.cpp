/*
 * Sends a byte source to a file on the device over one connection. push() adds the observer's
 * reports around push_unobserved(), which selects the device, enters sync mode, and then writes
 * the path and mode, the data packets and a closing packet with the time. The device's verdict is
 * normally read once, after the closing packet. If a write fails earlier, the code looks for a
 * verdict at that point, since a refusal explains more than a broken stream.
 */
#include "adb/sync.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "adb/connection.h"
#include "adb/protocol.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace velmora::adb {
namespace {

using protocol::kSyncHeaderSize;

// Fills the eight header bytes: a four-byte id, then `value` in little-endian order. The copy is
// unconditional, so `id` must hold at least four bytes and `out` must have room for eight.
void put_header(char* out, std::string_view id, std::uint32_t value) {
  std::memcpy(out, id.data(), 4);
  protocol::put_u32le(out + 4, value);
}

// Seconds since 1970 for the file's modification time; the sync field is 32 bits wide.
AdbResult<std::uint32_t> modification_time() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  if (seconds < 0) return tl::unexpected(AdbError::local(platform::ClockError{}.message()));
  return static_cast<std::uint32_t>(seconds);
}

// Reads the device's verdict on the file: OKAY, or FAIL with its message.
AdbResult<void> read_sync_status(Connection& connection) {
  char header[kSyncHeaderSize];
  if (auto read = connection.read_exact(header, sizeof header, "the transfer status"); !read) {
    return read;
  }
  const std::string_view id(header, 4);
  const std::uint32_t length = protocol::get_u32le(header + 4);
  // The value that follows OKAY is read with the header but not used.
  if (id == protocol::kOkay) return {};
  if (id != protocol::kFail) {
    return tl::unexpected(AdbError::protocol("unexpected transfer status: " +
                                             platform::debug_quote(platform::utf8_lossy(id))));
  }
  // The length comes from the other side, so it is checked before the string is allocated; a
  // corrupt header could otherwise ask for almost 4 GiB.
  if (length > protocol::kMaxSyncData) {
    return tl::unexpected(AdbError::protocol("transfer failure message too long (" +
                                             std::to_string(length) + " bytes)"));
  }
  std::string message(length, '\0');
  if (auto read = connection.read_exact(message.data(), length, "the failure message"); !read) {
    return read;
  }
  // The error kind matters here: explain_write_failure() recognises a real refusal by
  // RequestFailed, while malformed replies are reported as Protocol.
  return tl::unexpected(AdbError::request_failed(platform::utf8_lossy(message)));
}

// A write failed: the device may have refused the file and closed the stream. Its FAIL
// message, if one arrived, says more than the broken connection.
AdbError explain_write_failure(Connection& connection, AdbError write_error) {
  auto status = read_sync_status(connection);
  // Only a complete FAIL message replaces the write error. An OKAY, a malformed reply or a failed
  // read leaves the original error in place.
  if (!status && status.error().kind == AdbError::Kind::RequestFailed) {
    return std::move(status.error());
  }
  return write_error;
}

}  // namespace

namespace {

AdbResult<void> push_unobserved(const DeviceHandle& device, platform::ByteSource& source,
                                std::string_view remote_path, const ProgressCallback& progress) {
  auto connection = connect_to_device(device);
  if (!connection) return tl::unexpected(std::move(connection.error()));
  if (auto accepted = connection->request("sync:"); !accepted) return accepted;

  // Eight bytes are reserved for the header, which is filled in once the text behind it has its
  // final length. For "/sdcard/x" the text is "/sdcard/x,0777", so the header's value is 14.
  std::string send(kSyncHeaderSize, '\0');
  send.append(remote_path);
  send += ',';
  send.append(protocol::kSyncFileMode);
  put_header(send.data(), protocol::kSyncSend,
             static_cast<std::uint32_t>(send.size() - kSyncHeaderSize));
  if (auto sent = connection->write(send); !sent) {
    return tl::unexpected(explain_write_failure(*connection, std::move(sent.error())));
  }

  // The header sits in front of the payload so that each packet leaves in one write.
  const auto buffer = std::make_unique<char[]>(kSyncHeaderSize + protocol::kMaxSyncData);
  char* const payload = buffer.get() + kSyncHeaderSize;
  for (bool at_end = false; !at_end;) {
    std::size_t filled = 0;
    // A source may return fewer bytes than asked for, so reading goes on until the packet is full
    // or the source ends. Packets before the last are therefore full: 200000 bytes travel as three
    // packets of 65535 and one of 3395.
    while (filled < protocol::kMaxSyncData) {
      const auto count = source.read(payload + filled, protocol::kMaxSyncData - filled);
      if (!count) {
        platform::IoError error = count.error();
        error.text = "reading the data to transfer failed: " + error.text;
        return tl::unexpected(AdbError::from_io(std::move(error)));
      }
      // A count of zero means the end of the source. Bytes already gathered in this round are
      // still sent below before the outer loop stops.
      if (*count == 0) {
        at_end = true;
        break;
      }
      filled += *count;
    }
    // Nothing was gathered when the source is empty or its size is an exact multiple of 65535; no
    // empty data packet is sent then.
    if (filled == 0) break;
    put_header(buffer.get(), protocol::kSyncData, static_cast<std::uint32_t>(filled));
    if (auto sent = connection->write(std::string_view(buffer.get(), kSyncHeaderSize + filled));
        !sent) {
      return tl::unexpected(explain_write_failure(*connection, std::move(sent.error())));
    }
    // Reported only after the write succeeded, and without the header bytes, so the reports add up
    // to the content handed over.
    if (progress) progress(filled);
  }

  const auto mtime = modification_time();
  if (!mtime) return tl::unexpected(mtime.error());
  char done[kSyncHeaderSize];
  // In this packet the value is the modification time, not a length, and no payload follows it.
  put_header(done, protocol::kSyncDone, *mtime);
  if (auto sent = connection->write(std::string_view(done, sizeof done)); !sent) {
    return tl::unexpected(explain_write_failure(*connection, std::move(sent.error())));
  }
  return read_sync_status(*connection);
}

}  // namespace

AdbResult<void> push(const DeviceHandle& device, platform::ByteSource& source,
                     std::string_view remote_path, const ProgressCallback& progress) {
  DeviceObserver* const observer = device.observer.get();
  // Without an observer the transfer runs directly, with the caller's callback unchanged.
  if (observer == nullptr) return push_unobserved(device, source, remote_path, progress);
  observer->request("push: " + std::string(remote_path));
  std::uint64_t sent = 0;
  // The wrapper counts the bytes for the closing report and passes each count on. It refers to
  // local variables, which works because push_unobserved() uses the callback only while it runs.
  auto pushed = push_unobserved(device, source, remote_path, [&](std::uint64_t count) {
    sent += count;
    if (progress) progress(count);
  });
  const std::string bytes = std::to_string(sent) + " bytes sent";
  observer->ended(pushed ? "OKAY, " + bytes
                         : "failed after " + bytes + ": " + pushed.error().message());
  return pushed;
}

}  // namespace velmora::adb
