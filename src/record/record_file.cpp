#include "record/record_file.h"

#include "platform/append_file.h"
#include "platform/files.h"
#include "record/line_writer.h"

namespace velmora::record {

std::optional<std::string> default_record_path(const RecordEnv& env, bool windows) {
  const auto text = [&](const char* name) -> std::optional<std::string> {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  if (windows) {
    const auto local = text("LOCALAPPDATA");
    if (!local) return std::nullopt;
    return *local + "\\Velmora\\installs.jsonl";
  }
  if (const auto state = text("XDG_STATE_HOME"); state && state->starts_with("/")) {
    return *state + "/velmora/installs.jsonl";
  }
  const auto home = text("HOME");
  if (!home) return std::nullopt;
  return *home + "/.local/state/velmora/installs.jsonl";
}

std::optional<std::string> append_record_line(const std::optional<std::string>& path,
                                              const InstallRecord& record) {
  const std::string prefix = "velmora-installer: warning: the install record ";
  if (!path) return prefix + "has no place: set HOME (or LOCALAPPDATA) or use --record FILE";
  const auto appended =
      platform::append_whole(platform::path_from_text(*path), record_line(record));
  if (!appended) {
    return prefix + "could not be written to " + *path + ": " + appended.error().message();
  }
  return std::nullopt;
}

}  // namespace velmora::record
