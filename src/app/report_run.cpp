#include "app/report_run.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/exit_status.h"
#include "platform/console.h"
#include "platform/files.h"
#include "record/record_reader.h"
#include "report/csv_writer.h"
#include "report/display_row.h"
#include "report/file_outputs.h"
#include "report/html_page.h"
#include "report/junit_writer.h"
#include "report/summary.h"

namespace velmora::app {
namespace {

using platform::Stream;
using RecordReader = record::RecordReader;

// Skipped lines named per file; a file that is not a record at all would flood the terminal.
constexpr std::uint64_t kNamedProblems = 100;

void complain(const std::string& text) {
  platform::write(Stream::Err, "velmora-installer: " + text + "\n");
}

// One output file asked for, with the spools its writer needs, in the output's folder.
struct Output {
  const char* option;
  std::string path;
  std::optional<report::FileOutput> file;
  std::vector<report::FileSpool> spools;
};

// Creates the output and `spools` spools beside it; false after naming the failure.
bool open_output(Output& output, std::size_t spools) {
  const std::filesystem::path path = platform::path_from_text(output.path);
  auto file = report::FileOutput::create(path);
  if (!file) {
    complain(std::string(output.option) + " " + output.path + ": " + file.error().message());
    return false;
  }
  output.file.emplace(std::move(*file));
  for (std::size_t i = 0; i < spools; ++i) {
    auto spool = report::FileSpool::create(path.parent_path());
    if (!spool) {
      complain(std::string(output.option) + " " + output.path + ": " + spool.error().message());
      return false;
    }
    output.spools.push_back(std::move(*spool));
  }
  return true;
}

// Gives a finished output its name; false after naming the failure.
bool commit_output(Output& output) {
  if (!output.file) return true;
  std::optional<platform::IoError> error;
  for (const report::FileSpool& spool : output.spools) {
    if (spool.error() && !error) error = *spool.error();
  }
  if (auto committed = output.file->commit(); !committed && !error) error = committed.error();
  if (!error) return true;
  complain(std::string(output.option) + " " + output.path + ": " + error->message());
  return false;
}

}  // namespace

int run_report(const args::CommandLine& line) {
  // Every record file is opened first: one that cannot be read ends the run before any output.
  std::vector<std::pair<std::string, RecordReader>> readers;
  for (const std::string& path : line.report_paths) {
    auto reader = record::open_record_file(platform::path_from_text(path));
    if (!reader) {
      complain("--report " + path + ": " + reader.error().message());
      return kUsageStatus;
    }
    readers.emplace_back(path, std::move(*reader));
  }
  Output csv_file{"--csv", line.csv_path.value_or(""), {}, {}};
  Output html_file{"--html", line.html_path.value_or(""), {}, {}};
  Output junit_file{"--junit", line.junit_path.value_or(""), {}, {}};
  if ((line.csv_path && !open_output(csv_file, 0)) ||
      (line.html_path && !open_output(html_file, 2)) ||
      (line.junit_path && !open_output(junit_file, 1))) {
    return kUsageStatus;
  }
  std::optional<report::CsvWriter> csv;
  if (csv_file.file) csv.emplace(*csv_file.file);
  std::optional<report::HtmlPage> html;
  if (html_file.file) html.emplace(html_file.spools[0], html_file.spools[1]);
  std::optional<report::JunitWriter> junit;
  if (junit_file.file) junit.emplace(*junit_file.file, junit_file.spools[0]);

  const std::uint64_t since = line.since ? args::utc_day_start(*line.since).value_or(0) : 0;
  report::Summary summary;
  report::ReadCounts read{.files = readers.size(), .since = line.since.value_or("")};
  record::InstallRecord record;
  for (auto& [path, reader] : readers) {
    std::uint64_t problems = 0;
    for (;;) {
      auto step = reader.next(record);
      if (!step) {
        complain("--report " + path + ": " + step.error().message());
        return kUsageStatus;
      }
      if (*step == RecordReader::Step::End) break;
      if (*step == RecordReader::Step::Problem) {
        ++read.skipped;
        if (++problems <= kNamedProblems) {
          platform::write(Stream::Err, reader.problem().text() + "\n");
        }
        continue;
      }
      if (record.unix_seconds < since) {
        ++read.too_early;
        continue;
      }
      const report::DisplayRow row = report::display_row(record);
      summary.add(row);
      if (csv) csv->add(row);
      if (html) html->add(row);
      if (junit) junit->add(row);
    }
    // A torn write with the next record appended to it is a problem and a record on one line.
    read.lines += reader.line_number();
    if (problems > kNamedProblems) {
      platform::write(Stream::Err, path + ": " + std::to_string(problems - kNamedProblems) +
                                       " more lines skipped\n");
    }
  }
  if (html) html->write(summary, read, *html_file.file);
  if (junit) junit->finish();

  std::string wrote;
  bool written = true;
  for (Output* output : {&csv_file, &html_file, &junit_file}) {
    if (!output->file) continue;
    if (commit_output(*output)) {
      wrote += "Wrote " + output->path + " (" + output->option + ")\n";
    } else {
      written = false;
    }
  }
  platform::write(Stream::Out,
                  report::summary_text(summary, read) + (wrote.empty() ? "" : "\n" + wrote));
  return written ? kSuccessStatus : kFailureStatus;
}

}  // namespace velmora::app
