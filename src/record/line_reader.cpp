#include "record/line_reader.h"

#include <cstdint>
#include <limits>

#include "record/json_cursor.h"
#include "record/utc_time.h"

namespace velmora::record {
namespace {

// Reads a string that must be one of `words`; its index goes to `out`.
template <std::size_t N>
bool word(JsonCursor& in, const std::string_view (&words)[N], std::size_t& out) {
  std::string scratch;
  std::string_view text;
  if (!in.text_view(text, scratch)) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (text == words[i]) {
      out = i;
      return true;
    }
  }
  std::string listed;
  for (std::size_t i = 0; i < N; ++i) {
    listed += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + ("\"" + std::string(words[i]) + "\"");
  }
  return in.refuse("is not " + listed);
}

// A member given twice means its last value, as general JSON readers take it, so an object
// read replaces whatever an earlier one of the same key set: each reader below starts from the
// defaults.
bool read_versions(JsonCursor& in, VersionChange& change, std::string* package) {
  change = {};
  if (package != nullptr) package->clear();
  return in.object([&](std::string_view key) {
    if (key == "before") return in.text_or_null(change.before);
    if (key == "after") return in.text_or_null(change.after);
    if (package != nullptr && key == "package") return in.text(*package);
    return in.skip();
  });
}

bool read_small_count(JsonCursor& in, std::uint8_t& out) {
  std::uint64_t value = 0;
  if (!in.count(value, std::numeric_limits<std::uint8_t>::max())) return false;
  out = static_cast<std::uint8_t>(value);
  return true;
}

bool read_app_settings(JsonCursor& in, std::optional<args::AppSettings>& out) {
  if (in.null()) {
    out.reset();
    return true;
  }
  args::AppSettings& settings = out.emplace();
  return in.object([&](std::string_view key) {
    if (key == "name") return in.text_or_null(settings.name);
    if (key == "qrOnStart") return in.boolean(settings.qr_on_start);
    if (key == "showWifiInfo") return in.boolean(settings.show_wifi_info);
    if (key == "historyLength") return read_small_count(in, settings.history_length);
    if (key == "autoShutdown") return read_small_count(in, settings.auto_shutdown);
    return in.skip();
  });
}

bool read_boot_logo(JsonCursor& in, std::optional<args::BootLogo>& out) {
  if (in.null()) {
    out.reset();
    return true;
  }
  if (in.peek() == JsonCursor::Kind::Object) {
    args::BootLogo& logo = out.emplace(args::BootLogo{args::BootLogo::Kind::Custom, {}});
    return in.object([&](std::string_view key) {
      if (key == "path") return in.text(logo.path);
      return in.skip();
    });
  }
  static constexpr std::string_view kWords[] = {"default", "minimal"};
  std::size_t which = 0;
  if (!word(in, kWords, which)) return false;
  out = args::BootLogo{which == 0 ? args::BootLogo::Kind::Default : args::BootLogo::Kind::Minimal,
                       {}};
  return true;
}

bool read_hotspot(JsonCursor& in, std::optional<args::HotspotCredentials>& out) {
  if (in.null()) {
    out.reset();
    return true;
  }
  args::HotspotCredentials& hotspot = out.emplace();
  return in.object([&](std::string_view key) {
    if (key == "ssid") return in.text(hotspot.ssid);
    return in.skip();
  });
}

// "options": a maintenance run writes only "beta"; an installation writes them all.
bool read_options(JsonCursor& in, InstallRecord& record) {
  args::InstallOptions& options = record.options;
  options = {};
  record.device_name.clear();
  record.beta = false;
  return in.object([&](std::string_view key) {
    if (key == "mode") {
      static constexpr std::string_view kWords[] = {"standard", "standalone"};
      std::size_t which = 0;
      if (!word(in, kWords, which)) return false;
      options.mode = which == 0 ? args::InstallMode::Standard : args::InstallMode::LocalStandalone;
      return true;
    }
    if (key == "name") return in.text(record.device_name);
    if (key == "hotspot") return read_hotspot(in, options.hotspot);
    if (key == "bootLogo") return read_boot_logo(in, options.boot_logo);
    if (key == "appSettings") return read_app_settings(in, options.app_settings);
    if (key == "beta") return in.boolean(record.beta);
    return in.skip();
  });
}

bool read_packages(JsonCursor& in, std::optional<PackageOrigin>& out) {
  if (in.null()) {
    out.reset();
    return true;
  }
  PackageOrigin& origin = out.emplace();
  return in.object([&](std::string_view key) {
    if (key == "source") {
      static constexpr std::string_view kWords[] = {"server", "folder"};
      std::size_t which = 0;
      if (!word(in, kWords, which)) return false;
      origin.kind = which == 0 ? PackageOrigin::Kind::Server : PackageOrigin::Kind::Folder;
      return true;
    }
    // A server's address and a folder's path are both where the packages were.
    if (key == "address" || key == "path") return in.text(origin.location);
    if (key == "saved") return in.text(origin.saved);
    if (key == "server") return in.text(origin.server);
    return in.skip();
  });
}

bool read_task(JsonCursor& in, RecordedTask& task) {
  return in.object([&](std::string_view key) {
    if (key == "text") return in.text(task.text);
    if (key == "outcome") return in.text(task.outcome);
    if (key == "ms") return in.count(task.duration_ms, std::numeric_limits<std::uint64_t>::max());
    if (key == "diagnostic") return in.text_or_null(task.diagnostic);
    return in.skip();
  });
}

bool read_signers(JsonCursor& in, RecordedSigners& apk) {
  return in.object([&](std::string_view key) {
    if (key == "file") return in.text(apk.file);
    if (key == "sha256") {
      apk.digests.clear();
      return in.array([&](std::size_t) { return in.text(apk.digests.emplace_back()); });
    }
    if (key == "pinned") return in.boolean(apk.pinned);
    if (key == "moreSigners") return in.count(apk.more, std::numeric_limits<std::uint64_t>::max());
    return in.skip();
  });
}

bool read_time(JsonCursor& in, std::uint64_t& out) {
  std::string scratch;
  std::string_view text;
  if (!in.text_view(text, scratch)) return false;
  const auto seconds = parse_iso8601_utc(text);
  if (!seconds) return in.refuse("is not a time of the form YYYY-MM-DDTHH:MM:SSZ");
  out = *seconds;
  return true;
}

// The members present that a line cannot do without, and the outcome's words, read once the
// whole line is.
struct Required {
  bool time = false;
  bool serial = false;
  std::optional<DisplayOutcome::Kind> result;
  DisplayOutcome::Why why = DisplayOutcome::Why::None;
};

// The line's outcome from its "result" and "why"; from its other fields when "result" names none
// (a line of an earlier version without it, or a word of a later one).
void settle_outcome(InstallRecord& record, const Required& seen) {
  using Kind = DisplayOutcome::Kind;
  if (!seen.result) {
    record.outcome = earlier_outcome(record);
    return;
  }
  Kind kind = *seen.result;
  // A maintenance run's end was "success" before such runs said "updated" or "left alone".
  if (kind == Kind::Installed && record.update) kind = Kind::Updated;
  record.outcome = {kind, seen.why};
}

// Reads a text member into `out`, keeping its first 64 bytes: more than any word of its table.
bool read_text_word(JsonCursor& in, std::string& out) {
  std::string scratch;
  std::string_view text;
  if (!in.text_view(text, scratch)) return false;
  out.assign(text.substr(0, 64));
  return true;
}

bool read_record(JsonCursor& in, InstallRecord& record, Required& seen) {
  return in.object([&](std::string_view key) {
    if (key == "time") {
      seen.time = true;
      return read_time(in, record.unix_seconds);
    }
    if (key == "installer") return in.text(record.installer_version);
    if (key == "host") return in.text(record.host_os);
    if (key == "serial") {
      seen.serial = true;
      return in.text(record.device.serial);
    }
    if (key == "address") return in.text_or_null(record.address);
    if (key == "vendor") return in.text(record.device.vendor);
    if (key == "model") return in.text(record.device.model);
    if (key == "android") return in.text(record.device.android_version);
    if (key == "unattended") return in.boolean(record.unattended);
    if (key == "run") {
      static constexpr std::string_view kWords[] = {"install", "update"};
      std::size_t which = 0;
      if (!word(in, kWords, which)) return false;
      record.update = which == 1;
      return true;
    }
    if (key == "options") return read_options(in, record);
    if (key == "app") return read_versions(in, record.app, &record.app_package);
    if (key == "webview") return read_versions(in, record.webview, nullptr);
    if (key == "packages") return read_packages(in, record.packages);
    if (key == "tasks") {
      record.tasks.clear();
      return in.array([&](std::size_t) { return read_task(in, record.tasks.emplace_back()); });
    }
    if (key == "reason") return in.text_or_null(record.reason);
    if (key == "result" || key == "why") {
      std::string text;
      if (!read_text_word(in, text)) return false;
      if (key == "result") {
        seen.result = kind_of_result(text);
      } else {
        seen.why = why_of_word(text).value_or(DisplayOutcome::Why::None);
      }
      return true;
    }
    if (key == "error") return in.text_or_null(record.error);
    if (key == "exitStatus") {
      std::int64_t status = 0;
      if (!in.integer(status, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())) {
        return false;
      }
      record.exit_status = static_cast<int>(status);
      return true;
    }
    if (key == "port") return in.text_or_null(record.port);
    if (key == "transportId") {
      std::uint64_t id = 0;
      if (!in.count(id, std::numeric_limits<std::uint64_t>::max())) return false;
      record.transport_id = id;
      return true;
    }
    if (key == "link") return in.text_or_null(record.link);
    if (key == "station") return in.text(record.station);
    if (key == "signers") {
      record.signers.clear();
      return in.array([&](std::size_t) { return read_signers(in, record.signers.emplace_back()); });
    }
    if (key == "supportLog") return in.text_or_null(record.support_log);
    // What this version does not know belongs to a later one.
    return in.skip();
  });
}

// Empties `record` for the next line, keeping the task list's storage.
void reset(InstallRecord& record) {
  std::vector<RecordedTask> tasks = std::move(record.tasks);
  tasks.clear();
  record = InstallRecord{};
  record.tasks = std::move(tasks);
}

}  // namespace

std::optional<LineFault> parse_record_line(std::string_view line, InstallRecord& record) {
  reset(record);
  if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return LineFault{LineFault::Kind::Blank, "blank line"};
  }
  JsonCursor in(line);
  Required seen;
  if (read_record(in, record, seen) && in.at_end()) {
    if (!seen.time) return LineFault{LineFault::Kind::Foreign, "not a record: it has no \"time\""};
    if (!seen.serial) {
      return LineFault{LineFault::Kind::Foreign, "not a record: it has no \"serial\""};
    }
    settle_outcome(record, seen);
    return std::nullopt;
  }
  if (in.fault() == JsonCursor::Fault::EndsEarly) {
    return LineFault{LineFault::Kind::Torn, "torn record: it breaks off after " +
                                                std::to_string(line.size()) +
                                                " bytes, as a write cut short leaves it"};
  }
  return LineFault{LineFault::Kind::Foreign, "not a record: " + in.fault_text()};
}

}  // namespace velmora::record
