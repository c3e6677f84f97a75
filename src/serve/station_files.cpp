#include "serve/station_files.h"

#include <optional>

#include "platform/byte_source.h"
#include "platform/files.h"
#include "record/record_reader.h"
#include "report/csv_writer.h"
#include "report/html_page.h"
#include "report/junit_writer.h"
#include "report/summary.h"
#include "serve/station_rows.h"

namespace velmora::serve {
namespace {

// A support log is kept within 256 KiB; this leaves room and still bounds a read.
constexpr std::size_t kLogReadLimit = std::size_t{1} << 20;

// Calls `each` with every record of the file until it returns true; false when the file could
// not be read. A file not written yet has no records.
template <class Each>
bool each_record(const std::string& record_file, Each&& each) {
  const auto path = platform::path_from_text(record_file);
  if (!platform::path_exists(record_file)) return true;
  auto reader = record::open_record_file(path);
  if (!reader) return false;
  record::InstallRecord record;
  for (;;) {
    auto step = reader->next(record);
    if (!step) return false;
    if (*step == record::RecordReader::Step::End) return true;
    if (*step == record::RecordReader::Step::Record && each(record)) return true;
  }
}

}  // namespace

ServeResult<std::string> record_report(const std::string& record_file, ReportFormat format) {
  if (platform::path_exists(record_file)) {
    auto source = platform::open_file_source(platform::path_from_text(record_file));
    if (!source) return tl::unexpected(ServeError{"the record file cannot be read"});
    if (source->size() > kServedRecordLimit) {
      return tl::unexpected(ServeError{"the record file is larger than " +
                                       std::to_string(kServedRecordLimit >> 20) +
                                       " MiB: make its report with --report"});
    }
  }
  report::StringSink out;
  report::StringSpool first;
  report::StringSpool second;
  std::optional<report::CsvWriter> csv;
  std::optional<report::HtmlPage> html;
  std::optional<report::JunitWriter> junit;
  switch (format) {
    case ReportFormat::Csv:
      csv.emplace(out);
      break;
    case ReportFormat::Html:
      html.emplace(first, second);
      break;
    case ReportFormat::Junit:
      junit.emplace(out, first);
      break;
  }
  report::Summary summary;
  report::ReadCounts read{.files = 1};
  const bool readable = each_record(record_file, [&](const record::InstallRecord& record) {
    const report::DisplayRow row = report::display_row(record);
    ++read.lines;
    summary.add(row);
    if (csv) csv->add(row);
    if (html) html->add(row);
    if (junit) junit->add(row);
    return false;
  });
  if (!readable) {
    return tl::unexpected(ServeError{"the record file cannot be read"});
  }
  if (html) html->write(summary, read, out);
  if (junit) junit->finish();
  return out.text();
}

std::optional<std::string> support_log_text(const StationSnapshot& snapshot,
                                            std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::optional<std::string> found;
  for (const DisplayState& display : snapshot.displays) {
    if (!found && log_name(display.support_log) == name) found = display.support_log;
  }
  for (const std::string& log : snapshot.support_logs) {
    if (!found && log_name(log) == name) found = log;
  }
  if (!found && !snapshot.record_file.empty()) {
    each_record(snapshot.record_file, [&](const record::InstallRecord& record) {
      if (record.support_log && log_name(*record.support_log) == name) {
        found = *record.support_log;
        return true;
      }
      return false;
    });
  }
  if (!found) return std::nullopt;
  return platform::read_small_file(platform::path_from_text(*found), kLogReadLimit);
}

}  // namespace velmora::serve
