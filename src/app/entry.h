// The program entry: banner, the fixed order of the stages, the beta switch, the final report.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace velmora::app {

// Reads an environment variable as text; nullopt when unset or not valid text.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// The title box: an empty line, the 102-column box with the title centred, an empty line.
std::string title_box(std::string_view title, bool colors);

// One information line: the marker, a blank, the text in the information style, a line break.
std::string info_line(std::string_view text, bool colors, bool emoji);

// The final report for the outcome of the stages, starting with its empty line.
std::string final_report(const Result<void>& outcome, bool colors, bool emoji);

// True when any argument (the program path included) is exactly "--beta"; otherwise decided by
// BS_BETA when it holds text, else by BETA: on exactly when the value is "true".
bool beta_switch(const std::vector<std::string>& args, const EnvLookup& env);

// Prints the title box on standard output.
void print_title(std::string_view title);
// Prints one information line on standard output.
void print_info(std::string_view text);
// Prints "Press Enter to exit..." and waits for one line (or the end) of standard input.
void wait_for_enter();

// Runs the whole installer; returns the process exit status.
int run(const std::vector<std::string>& args);

}  // namespace velmora::app
