// The device tools behind the simulated shell. Each reads its arguments and input, acts on the
// locked device state and writes Android's text on the stream Android uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "devicesim/device_state.h"
#include "devicesim/shell.h"

namespace devicesim {

struct ToolContext {
  DeviceState& state;
  std::vector<std::string> args;  // args[0] is the tool's name
  const std::string& input;
  std::vector<OutputChunk> output;

  void out(std::string_view text) { write(kStdout, text); }
  void err(std::string_view text) { write(kStderr, text); }
  void write(int stream, std::string_view text) {
    if (text.empty()) return;
    if (!output.empty() && output.back().stream == stream)
      output.back().data += text;
    else
      output.push_back({stream, std::string(text)});
  }
  int major() const { return state.android_major(); }
};

using Tool = int (*)(ToolContext&);

// The tool for a command name ("pm" or "/system/bin/pm"); nullptr when the device has none.
Tool find_tool(const std::string& name);

int tool_pm(ToolContext& ctx);
int tool_cmd(ToolContext& ctx);
int tool_dpm(ToolContext& ctx);
int tool_dumpsys(ToolContext& ctx);
int tool_am(ToolContext& ctx);
int tool_settings(ToolContext& ctx);
int tool_getprop(ToolContext& ctx);
int tool_setprop(ToolContext& ctx);
int tool_input(ToolContext& ctx);
int tool_date(ToolContext& ctx);
int tool_mkdir(ToolContext& ctx);
int tool_chmod(ToolContext& ctx);
int tool_cat(ToolContext& ctx);
int tool_echo(ToolContext& ctx);
int tool_rm(ToolContext& ctx);
int tool_ls(ToolContext& ctx);
int tool_true(ToolContext& ctx);
int tool_false(ToolContext& ctx);

// Installs a package from descriptor bytes (README: package descriptor), as "pm install -r"
// and the streamed install do; returns Android's one-line answer without its line feed.
// `bytes` may be the head of a longer package of `size` bytes (a ZIP archive whose first entry
// is the descriptor), then `tail` holds its last bytes (else empty: `bytes` is all of it). A
// signing block that cannot be read is refused, and so is an update whose signer differs from
// the installed package's (README: package signers).
std::string install_from_bytes(DeviceState& state, const std::string& bytes,
                               const std::string& origin, std::uint64_t size,
                               std::string_view tail = {});

// The text of a Java exception as Android's tools print it: the exception line and a short
// stack, each line ended.
std::string java_exception(std::string_view exception, std::string_view frame);

}  // namespace devicesim
