// The record file: where it is kept and how a line joins it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "record/install_record.h"

namespace velmora::record {

// Reads an environment variable as text; nullopt when unset or not valid text.
using RecordEnv = std::function<std::optional<std::string>(const char*)>;

// The default record file: on Windows %LOCALAPPDATA%\Velmora\installs.jsonl; elsewhere
// $XDG_STATE_HOME/velmora/installs.jsonl (an absolute XDG_STATE_HOME only), else
// $HOME/.local/state/velmora/installs.jsonl, with the host's separators. Nullopt when the
// variables it needs are unset or empty.
std::optional<std::string> default_record_path(const RecordEnv& env, bool windows);

// Appends record_line(record) to the file at `path` in one write, so runs that share the file
// never interleave their lines. Returns the warning (one line, no line break) when there is no
// path or the write fails; nothing is printed.
std::optional<std::string> append_record_line(const std::optional<std::string>& path,
                                              const InstallRecord& record);

}  // namespace velmora::record
