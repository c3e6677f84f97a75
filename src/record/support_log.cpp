#include "record/support_log.h"

#include <algorithm>
#include <mutex>
#include <span>

#include "platform/files.h"
#include "platform/text.h"
#include "record/password.h"
#include "record/utc_time.h"

namespace velmora::record {
namespace {

constexpr std::size_t kMaxNameSerial = 64;

std::string shown(std::string_view text) {
  return platform::escape_for_display(text, platform::TextShape::OneLine);
}

std::string kib(std::size_t bytes) {
  return std::to_string(bytes / 1024) + " KiB";
}

// Displays that share a serial fail in the same second when a refused file fails every display
// that needs it: a later log of that name gets "-2", "-3" and so on rather than replacing one.
// Names are chosen and written under one lock, so the displays of a run never pick the same.
std::mutex naming;
constexpr int kMaxSameName = 1000;

std::filesystem::path free_path(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::path path = folder / platform::path_from_text(name);
  const std::string stem = name.substr(0, name.size() - std::string_view(".log").size());
  for (int n = 2; n <= kMaxSameName && platform::path_exists(platform::path_text(path)); ++n) {
    path = folder / platform::path_from_text(stem + "-" + std::to_string(n) + ".log");
  }
  return path;
}

}  // namespace

SupportCapture::SupportCapture(std::size_t limit, std::size_t reply_limit)
    : limit_(limit), reply_limit_(reply_limit) {}

void SupportCapture::hide(std::optional<std::string> password) {
  std::lock_guard lock(mutex_);
  password_ = std::move(password);
}

std::string SupportCapture::hidden(std::string text) const {
  return hide_password(std::move(text), password_);
}

void SupportCapture::request(std::string_view what) {
  std::lock_guard lock(mutex_);
  if (open_) close_entry("(no end was told)");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start_)
                           .count();
  std::string millis = std::to_string(elapsed % 1000);
  millis.insert(0, 3 - millis.size(), '0');
  std::string command(what.substr(0, reply_limit_));
  head_ = "[+" + std::to_string(elapsed / 1000) + "." + millis + " s] > " +
          shown(hidden(std::move(command)));
  if (what.size() > reply_limit_) {
    head_ += " [" + std::to_string(what.size() - reply_limit_) + " more bytes not kept]";
  }
  reply_.clear();
  reply_size_ = 0;
  open_ = true;
}

void SupportCapture::reply(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  reply_size_ += bytes.size();
  // Beyond the limit by as much as the longest form of the password, so that one that straddles
  // the limit is still hidden whole before the reply is cut.
  const std::size_t slack = password_ ? 16 * password_->size() + 16 : 0;
  const std::size_t room = reply_limit_ + slack;
  if (reply_.size() < room) reply_.append(bytes.substr(0, room - reply_.size()));
}

void SupportCapture::ended(std::string_view how) {
  std::lock_guard lock(mutex_);
  if (!open_) {
    head_ = "[?] > (an operation whose start was not told)";
    reply_.clear();
    reply_size_ = 0;
    open_ = true;
  }
  close_entry(how);
}

void SupportCapture::close_entry(std::string_view how) {
  std::string entry = std::move(head_) + "\n";
  std::string reply = hidden(std::move(reply_));
  const bool cut = reply_size_ > reply_limit_;
  if (reply.size() > reply_limit_) reply.resize(reply_limit_);
  std::string_view rest = reply;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    entry += "< " + shown(rest.substr(0, end)) + "\n";
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (cut) {
    entry += "< [" + std::to_string(reply_size_ - reply_limit_) + " more bytes not kept]\n";
  }
  entry += "= " + shown(hidden(std::string(how))) + "\n";
  head_.clear();
  reply_.clear();
  reply_size_ = 0;
  open_ = false;

  kept_ += entry.size();
  entries_.push_back(std::move(entry));
  while (kept_ > limit_ && entries_.size() > 1) {
    kept_ -= entries_.front().size();
    dropped_bytes_ += entries_.front().size();
    ++dropped_entries_;
    entries_.pop_front();
  }
}

std::string SupportCapture::text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  if (dropped_entries_ != 0) {
    text += "[" + std::to_string(dropped_entries_) + " earlier operations (" +
            std::to_string(dropped_bytes_) + " bytes) dropped: the log keeps the last " +
            kib(limit_) + "]\n";
  }
  for (const std::string& entry : entries_) text += entry;
  if (open_) {
    text += head_ + "\n";
    std::string reply = hidden(reply_);
    if (reply.size() > reply_limit_) reply.resize(reply_limit_);
    if (!reply.empty()) text += "< " + shown(reply) + "\n";
    text += "= (still under way when the log was written)\n";
  }
  return text;
}

std::string support_log_name(std::string_view serial, std::uint64_t unix_seconds) {
  std::string name;
  for (const char c : serial.substr(0, kMaxNameSerial)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    name += plain ? c : '_';
  }
  if (name.empty()) name = "unknown";
  std::string time = iso8601_utc(unix_seconds);
  time.erase(std::remove(time.begin(), time.end(), ':'), time.end());
  return name + "-" + time + ".log";
}

std::string support_log_folder(std::string_view record_path) {
  return std::string(record_path) + ".d";
}

platform::IoResult<std::string> write_support_log(std::string_view record_path,
                                                  const InstallRecord& record,
                                                  std::string_view failure,
                                                  const SupportCapture& capture) {
  const auto folder = platform::path_from_text(support_log_folder(record_path));
  if (auto made = platform::create_folders(folder); !made) return tl::unexpected(made.error());
  const device::DeviceInfo& display = record.device;
  std::string text = "Velmora installer support log\n";
  text += "display: " + shown(display.serial) + " (" + shown(display.vendor) + " " +
          shown(display.model) + ", Android " + shown(display.android_version) + ")\n";
  if (record.address) text += "address: " + shown(*record.address) + "\n";
  if (record.port) text += "port: usb:" + shown(*record.port) + "\n";
  if (record.transport_id) text += "transport id: " + std::to_string(*record.transport_id) + "\n";
  text += "run: " + std::string(record.update ? "update" : "install") + ", installer " +
          record.installer_version + ", host " + shown(record.host_os) + "\n";
  text += "ended: " + iso8601_utc(record.unix_seconds) + ", " + shown(failure) + "\n";
  text +=
      "What the run sent to the display (\">\"), what came back (\"<\") and how each ended "
      "(\"=\"), oldest first; the display's text escaped, the hotspot password hidden, at "
      "most " +
      kib(kSupportReplyLimit) + " of each reply and the last " + kib(kSupportLogLimit) +
      " in all.\n\n";
  text += capture.text();

  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::lock_guard lock(naming);
  const auto path = free_path(folder, support_log_name(display.serial, record.unix_seconds));
  if (auto written = platform::replace_file(path, std::span(bytes, text.size()), false); !written) {
    return tl::unexpected(platform::path_error(path, written.error()));
  }
  return platform::path_text(path);
}

}  // namespace velmora::record
