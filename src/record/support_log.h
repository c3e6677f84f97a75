// The support log of a display whose run failed: what the run sent to the display and what came
// back, kept in memory while the run goes and written beside the record only when it fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "adb/device_handle.h"
#include "platform/errors.h"
#include "record/install_record.h"

namespace velmora::record {

// The most a display's log keeps: the latest entries, whole, within this many bytes.
inline constexpr std::size_t kSupportLogLimit = 256 * 1024;
// The most of one reply an entry keeps; the rest is counted.
inline constexpr std::size_t kSupportReplyLimit = 4 * 1024;

// Told of every operation on one display (adb::DeviceObserver); keeps each as one entry: the
// request, the reply's lines and how it ended, every text escaped as the terminal shows it and
// with the hotspot password hidden before anything is kept. At most `reply_limit` bytes of each
// reply are kept and, once the entries pass `limit` bytes, the oldest are dropped and counted:
// the end of a failed run is what support needs most. Safe to call from several threads.
class SupportCapture final : public adb::DeviceObserver {
 public:
  explicit SupportCapture(std::size_t limit = kSupportLogLimit,
                          std::size_t reply_limit = kSupportReplyLimit);

  // From now on every text kept has `password` hidden as record::hide_password hides it.
  void hide(std::optional<std::string> password);

  void request(std::string_view what) override;
  void reply(std::string_view bytes) override;
  void ended(std::string_view how) override;

  // The entries kept, oldest first, after a line counting those dropped (when any); an operation
  // still under way ends the text with what it received so far.
  std::string text() const;

 private:
  // Turns the operation under way into an entry; `how` ends it. Holds the lock.
  void close_entry(std::string_view how);
  std::string hidden(std::string text) const;

  const std::size_t limit_;
  const std::size_t reply_limit_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  mutable std::mutex mutex_;
  std::optional<std::string> password_;
  bool open_ = false;             // an operation is under way
  std::string head_;              // its request line
  std::string reply_;             // its reply's first bytes, raw
  std::uint64_t reply_size_ = 0;  // every byte of its reply
  std::deque<std::string> entries_;
  std::size_t kept_ = 0;  // bytes in entries_
  std::uint64_t dropped_entries_ = 0;
  std::uint64_t dropped_bytes_ = 0;
};

// The log's file name for the display `serial` whose run ended at `unix_seconds`:
// "<serial>-<YYYY-MM-DDTHHMMSSZ>.log", the serial reduced to ASCII letters, digits, '.', '_'
// and '-' (anything else becomes '_', at most 64 of them, "unknown" when empty), so nothing a
// display says of itself can choose where the file goes.
std::string support_log_name(std::string_view serial, std::uint64_t unix_seconds);

// The folder of the support logs beside the record file `record_path`: "<record_path>.d".
std::string support_log_folder(std::string_view record_path);

// Writes the support log of `record`'s display into support_log_folder(record_path) (created when
// missing) under support_log_name, whole or not at all, never over an earlier log (a name taken
// gets "-2", "-3" and so on before ".log"): a header naming the display, the run and `failure`
// (escaped, the password hidden by the caller), then capture.text(). Returns the file's path as
// text; fails with the system's error naming the path.
platform::IoResult<std::string> write_support_log(std::string_view record_path,
                                                  const InstallRecord& record,
                                                  std::string_view failure,
                                                  const SupportCapture& capture);

}  // namespace velmora::record
