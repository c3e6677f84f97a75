#include "platform/process.h"

namespace velmora::platform {
namespace {

// Appends `arg` so that CommandLineToArgvW and the MSVC runtime read it back unchanged.
void append_quoted_argument(std::string& out, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    out += arg;
    return;
  }
  out += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes only escape when a quote follows them.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
}

}  // namespace

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  // The program name is parsed by simpler rules: everything up to the next quote.
  std::string line = "\"" + program + "\"";
  for (const std::string& arg : args) {
    line += ' ';
    append_quoted_argument(line, arg);
  }
  return line;
}

}  // namespace velmora::platform
