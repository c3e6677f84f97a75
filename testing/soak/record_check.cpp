#include "record_check.h"

#include "record/record_reader.h"

namespace soak {
namespace {

using velmora::record::InstallRecord;
using velmora::record::RecordedTask;

// The record's failed task, null when none failed.
const RecordedTask* failed_task(const InstallRecord& record) {
  for (const RecordedTask& task : record.tasks) {
    if (task.outcome == "failed") return &task;
  }
  return nullptr;
}

// What differs between a record line and the expected outcome; empty when nothing does.
std::string difference(const InstallRecord& record, const Expected& expected) {
  using Kind = velmora::record::DisplayOutcome::Kind;
  const std::string result(velmora::record::result_word(record.outcome.kind));
  if (expected.success) {
    const bool done =
        record.outcome.kind == Kind::Installed || record.outcome.kind == Kind::Updated;
    return done ? "" : "result " + result;
  }
  if (result != "failed") return "result " + result + ", not failed";
  const RecordedTask* task = failed_task(record);
  const std::string text = task ? task->text : "";
  if (text != expected.failed_task) {
    return "failed task \"" + text + "\", not \"" + expected.failed_task + "\"";
  }
  const std::string reason = task ? task->diagnostic.value_or("") : record.error.value_or("");
  if (reason.find(expected.reason) == std::string::npos) {
    return "reason \"" + reason + "\" lacks \"" + expected.reason + "\"";
  }
  return {};
}

}  // namespace

RecordCheck check_records(const std::filesystem::path& record,
                          const std::vector<PlugRecordKey>& plugs) {
  std::map<std::string, std::size_t> by_serial;
  for (std::size_t i = 0; i < plugs.size(); ++i) {
    by_serial[plugs[i].device_serial] = i;
    by_serial[plugs[i].adb_serial] = i;
  }
  RecordCheck check;
  std::vector<bool> seen(plugs.size(), false);
  auto reader = velmora::record::open_record_file(record);
  if (!reader) {
    check.problems.push_back(reader.error().message());
  } else {
    InstallRecord line;
    using Step = velmora::record::RecordReader::Step;
    while (true) {
      const auto step = reader->next(line);
      if (!step) {
        check.problems.push_back(reader->file() + ": " + step.error().message());
        break;
      }
      if (*step == Step::End) break;
      if (*step == Step::Problem) {
        ++check.unreadable;
        check.problems.push_back(reader->problem().text());
        continue;
      }
      const auto found = by_serial.find(line.device.serial);
      if (found == by_serial.end()) {
        ++check.unknown;
        continue;
      }
      const std::size_t index = found->second;
      if (seen[index]) {
        ++check.repeated;
        continue;
      }
      seen[index] = true;
      ++check.matched;
      const PlugRecordKey& plug = plugs[index];
      if (const std::string why = difference(line, expected_for(plug.fault)); !why.empty()) {
        check.wrong.push_back(plug.device_serial + " (" + std::string(fault_name(plug.fault)) +
                              "): " + why);
      }
    }
    check.lines = reader->line_number();
  }
  for (std::size_t i = 0; i < plugs.size(); ++i) {
    if (!seen[i]) ++check.missing[plugs[i].fault];
  }
  return check;
}

}  // namespace soak
