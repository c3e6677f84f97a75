#include "app/report_run.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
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

// A record file of --report and its reader.
using NamedReader = std::pair<std::string, RecordReader>;

// The record files, opened in order; nullopt after naming the first that cannot be opened.
std::optional<std::vector<NamedReader>> open_records(const std::vector<std::string>& paths) {
  std::vector<NamedReader> readers;
  for (const std::string& path : paths) {
    auto reader = record::open_record_file(platform::path_from_text(path));
    if (!reader) {
      complain("--report " + path + ": " + reader.error().message());
      return std::nullopt;
    }
    readers.emplace_back(path, std::move(*reader));
  }
  return readers;
}

// The output files asked for and their writers, which write into the files and their spools:
// made in place, never moved.
struct Outputs {
  Output csv_file{"--csv", {}, {}, {}};
  Output html_file{"--html", {}, {}, {}};
  Output junit_file{"--junit", {}, {}, {}};
  std::optional<report::CsvWriter> csv;
  std::optional<report::HtmlPage> html;
  std::optional<report::JunitWriter> junit;

  void add(const report::DisplayRow& row) {
    if (csv) csv->add(row);
    if (html) html->add(row);
    if (junit) junit->add(row);
  }
};

// Creates the outputs `line` asks for and their writers; false after naming the first that
// cannot be created.
bool open_outputs(const args::CommandLine& line, Outputs& outputs) {
  outputs.csv_file.path = line.csv_path.value_or("");
  outputs.html_file.path = line.html_path.value_or("");
  outputs.junit_file.path = line.junit_path.value_or("");
  if ((line.csv_path && !open_output(outputs.csv_file, 0)) ||
      (line.html_path && !open_output(outputs.html_file, 2)) ||
      (line.junit_path && !open_output(outputs.junit_file, 1))) {
    return false;
  }
  if (outputs.csv_file.file) outputs.csv.emplace(*outputs.csv_file.file);
  if (outputs.html_file.file) {
    outputs.html.emplace(outputs.html_file.spools[0], outputs.html_file.spools[1]);
  }
  if (outputs.junit_file.file) {
    outputs.junit.emplace(*outputs.junit_file.file, outputs.junit_file.spools[0]);
  }
  return true;
}

// Reads every record line (those before --since left out) into the summary and the outputs,
// naming skipped lines; false after naming a file that could not be read on.
bool read_records(std::vector<NamedReader>& readers, const args::CommandLine& line,
                  report::Summary& summary, report::ReadCounts& read, Outputs& outputs) {
  const std::uint64_t since = line.since ? args::utc_day_start(*line.since).value_or(0) : 0;
  record::InstallRecord record;
  for (auto& [path, reader] : readers) {
    std::uint64_t problems = 0;
    for (;;) {
      auto step = reader.next(record);
      if (!step) {
        complain("--report " + path + ": " + step.error().message());
        return false;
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
      outputs.add(row);
    }
    // A torn write with the next record appended to it is a problem and a record on one line.
    read.lines += reader.line_number();
    if (problems > kNamedProblems) {
      platform::write(Stream::Err, path + ": " + std::to_string(problems - kNamedProblems) +
                                       " more lines skipped\n");
    }
  }
  return true;
}

// Finishes the outputs and gives each its name. Returns the "Wrote FILE (--option)" lines and
// whether every output was written to its end (a failure is named on standard error).
std::pair<std::string, bool> finish_outputs(Outputs& outputs, const report::Summary& summary,
                                            const report::ReadCounts& read) {
  if (outputs.html) outputs.html->write(summary, read, *outputs.html_file.file);
  if (outputs.junit) outputs.junit->finish();
  std::string wrote;
  bool written = true;
  for (Output* output : {&outputs.csv_file, &outputs.html_file, &outputs.junit_file}) {
    if (!output->file) continue;
    if (commit_output(*output)) {
      wrote += "Wrote " + output->path + " (" + output->option + ")\n";
    } else {
      written = false;
    }
  }
  return {wrote, written};
}

}  // namespace

int run_report(const args::CommandLine& line) {
  // Every record file is opened first: one that cannot be read ends the run before any output.
  auto readers = open_records(line.report_paths);
  if (!readers) return kUsageStatus;
  Outputs outputs;
  if (!open_outputs(line, outputs)) return kUsageStatus;
  report::Summary summary;
  report::ReadCounts read{.files = readers->size(), .since = line.since.value_or("")};
  if (!read_records(*readers, line, summary, read, outputs)) return kUsageStatus;
  const auto [wrote, written] = finish_outputs(outputs, summary, read);
  platform::write(Stream::Out,
                  report::summary_text(summary, read) + (wrote.empty() ? "" : "\n" + wrote));
  return written ? kSuccessStatus : kFailureStatus;
}

}  // namespace velmora::app
