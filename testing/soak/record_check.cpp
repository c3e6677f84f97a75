#include "record_check.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace soak {
namespace {

using nlohmann::json;

// The string at `key`, empty when the key is missing or holds anything else (null included).
std::string text_at(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// The record's failed task, null when none failed.
const json* failed_task(const json& record) {
  const auto tasks = record.find("tasks");
  if (tasks == record.end() || !tasks->is_array()) return nullptr;
  for (const json& task : *tasks) {
    if (task.is_object() && text_at(task, "outcome") == "failed") return &task;
  }
  return nullptr;
}

// What differs between a record line and the expected outcome; empty when nothing does.
std::string difference(const json& record, const Expected& expected) {
  const std::string result = text_at(record, "result");
  if (expected.success) return result == "success" ? "" : "result " + result;
  if (result != "failed") return "result " + result + ", not failed";
  const json* task = failed_task(record);
  const std::string text = task ? text_at(*task, "text") : "";
  if (text != expected.failed_task) {
    return "failed task \"" + text + "\", not \"" + expected.failed_task + "\"";
  }
  const std::string reason = task ? text_at(*task, "diagnostic") : text_at(record, "error");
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
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    ++check.lines;
    const json parsed = json::parse(line, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("serial") || !parsed["serial"].is_string()) {
      ++check.unreadable;
      continue;
    }
    const auto found = by_serial.find(parsed["serial"].get<std::string>());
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
    if (const std::string why = difference(parsed, expected_for(plug.fault)); !why.empty()) {
      check.wrong.push_back(plug.device_serial + " (" + std::string(fault_name(plug.fault)) +
                            "): " + why);
    }
  }
  for (std::size_t i = 0; i < plugs.size(); ++i) {
    if (!seen[i]) ++check.missing[plugs[i].fault];
  }
  return check;
}

}  // namespace soak
