// Stop-gap: reads install record files back until the record's own streaming reader exists. The
// record format is the writer's (installer/install_record); this file only mirrors it and goes
// once the record layer reads its own lines. Everything here is in this one file so that its
// removal is one deletion.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "installer/install_record.h"
#include "platform/byte_source.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace velmora::report::interim {

// A line of a record file that was skipped, and why.
struct LineProblem {
  std::string file;
  std::uint64_t line = 0;
  std::string what;
  // "FILE:LINE: what", on one line.
  std::string text() const { return file + ":" + std::to_string(line) + ": " + what; }
};

// Seconds since 1970 for exactly "YYYY-MM-DDTHH:MM:SSZ"; nullopt for anything else.
inline std::optional<std::uint64_t> parse_iso8601_utc(std::string_view text) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  const auto digits = [&](std::size_t at, std::size_t n) -> std::optional<unsigned> {
    const auto value = platform::parse_unsigned(text.substr(at, n), 9999);
    if (!value || text[at] == '+') return std::nullopt;
    return static_cast<unsigned>(*value);
  };
  const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2),
             mi = digits(14, 2), s = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *y < 1970 || *h > 23 || *mi > 59 || *s > 59) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{year(static_cast<int>(*y)), month(*mo), day(*d)};
  if (!date.ok()) return std::nullopt;
  const auto days_since = sys_days(date).time_since_epoch().count();
  return static_cast<std::uint64_t>(days_since) * 86400 + *h * 3600 + *mi * 60 + *s;
}

// Reads a record file line by line; a line that is not a record is a problem, never the end.
class RecordReader {
 public:
  enum class Step { Record, Problem, End };
  static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

  RecordReader(std::unique_ptr<platform::ByteSource> source, std::string file)
      : source_(std::move(source)), file_(std::move(file)) {}

  // Reads on to the next record (filling `record`) or skipped line (problem()); End at the end.
  // Fails with the source's read error.
  platform::IoResult<Step> next(installer::InstallRecord& record) {
    for (;;) {
      const std::size_t end = held_.find('\n', begin_);
      if (end == std::string::npos && !at_end_ && held_.size() - begin_ <= kMaxLineBytes) {
        held_.erase(0, begin_);
        begin_ = 0;
        char piece[65536];
        auto n = source_->read(piece, sizeof piece);
        if (!n) return tl::unexpected(std::move(n.error()));
        if (*n == 0) at_end_ = true;
        held_.append(piece, *n);
        continue;
      }
      if (end == std::string::npos && begin_ == held_.size()) return Step::End;
      ++line_;
      if (end == std::string::npos && !at_end_) {
        // Too long: drop it up to its line break.
        problem_ = {file_, line_, "line longer than 1 MiB"};
        for (;;) {
          held_.clear();
          begin_ = 0;
          char piece[65536];
          auto n = source_->read(piece, sizeof piece);
          if (!n) return tl::unexpected(std::move(n.error()));
          if (*n == 0) {
            at_end_ = true;
            break;
          }
          const std::string_view got(piece, *n);
          if (const auto at = got.find('\n'); at != std::string_view::npos) {
            held_.assign(got.substr(at + 1));
            break;
          }
        }
        return Step::Problem;
      }
      const std::size_t stop = end == std::string::npos ? held_.size() : end;
      std::string_view line(held_.data() + begin_, stop - begin_);
      begin_ = end == std::string::npos ? held_.size() : end + 1;
      if (auto why = parse(line, record)) {
        problem_ = {file_, line_, std::move(*why)};
        return Step::Problem;
      }
      return Step::Record;
    }
  }

  const LineProblem& problem() const { return problem_; }

 private:
  using Json = nlohmann::json;

  static std::optional<std::string> text_at(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  }

  static std::optional<std::string> parse(std::string_view line, installer::InstallRecord& out) {
    if (platform::trim(line).empty()) return "blank line";
    const Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded()) {
      const std::string_view body = platform::trim(line);
      if (body.starts_with("{") && !body.ends_with("}"))
        return "torn line: the record is cut short";
      return "not a record line: not JSON";
    }
    if (!json.is_object()) return "not a record line: not a JSON object";
    const auto time = text_at(json, "time");
    const auto seconds = time ? parse_iso8601_utc(*time) : std::nullopt;
    if (!seconds) return "not a record line: no \"time\"";
    const auto serial = text_at(json, "serial");
    if (!serial) return "not a record line: no \"serial\"";
    installer::InstallRecord record;
    record.unix_seconds = *seconds;
    record.device.serial = *serial;
    record.installer_version = text_at(json, "installer").value_or("");
    record.host_os = text_at(json, "host").value_or("");
    record.device.vendor = text_at(json, "vendor").value_or("");
    record.device.model = text_at(json, "model").value_or("");
    record.device.android_version = text_at(json, "android").value_or("");
    record.update = text_at(json, "run") == "update";
    record.address = text_at(json, "address");
    if (const auto options = json.find("options"); options != json.end() && options->is_object()) {
      record.device_name = text_at(*options, "name").value_or("");
    }
    for (const auto& [key, change] :
         {std::pair{"app", &record.app}, {"webview", &record.webview}}) {
      if (const auto found = json.find(key); found != json.end() && found->is_object()) {
        change->before = text_at(*found, "before");
        change->after = text_at(*found, "after");
      }
    }
    if (const auto found = json.find("packages"); found != json.end() && found->is_object()) {
      installer::PackageOrigin origin;
      const bool folder = text_at(*found, "source") == "folder";
      origin.kind =
          folder ? installer::PackageOrigin::Kind::Folder : installer::PackageOrigin::Kind::Server;
      origin.location = text_at(*found, folder ? "path" : "address").value_or("");
      record.packages = origin;
    }
    if (const auto tasks = json.find("tasks"); tasks != json.end() && tasks->is_array()) {
      for (const Json& task : *tasks) {
        if (!task.is_object()) continue;
        installer::RecordedTask entry;
        entry.text = text_at(task, "text").value_or("");
        entry.outcome = text_at(task, "outcome").value_or("");
        if (const auto ms = task.find("ms"); ms != task.end() && ms->is_number_unsigned()) {
          entry.duration_ms = ms->get<std::uint64_t>();
        }
        entry.diagnostic = text_at(task, "diagnostic");
        record.tasks.push_back(std::move(entry));
      }
    }
    const auto result = text_at(json, "result");
    if (result != "success" && result != "failed" && result != "left alone") {
      return "not a record line: no known \"result\"";
    }
    record.error = text_at(json, "error");
    if (result == "left alone") record.left_alone = text_at(json, "reason").value_or("");
    out = std::move(record);
    return std::nullopt;
  }

  std::unique_ptr<platform::ByteSource> source_;
  std::string file_;
  std::string held_;
  std::size_t begin_ = 0;
  bool at_end_ = false;
  std::uint64_t line_ = 0;
  LineProblem problem_;
};

// Opens the host file at `path` for reading records, naming it by `path` in problems. Fails with
// the system's error.
inline platform::IoResult<RecordReader> open_record_file(const std::string& path) {
  auto file = platform::open_file_source(platform::path_from_text(path));
  if (!file) return tl::unexpected(std::move(file.error()));
  return RecordReader(std::make_unique<platform::FileSource>(std::move(*file)), path);
}

}  // namespace velmora::report::interim
