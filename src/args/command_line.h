// The command line and the environment variables that steer a run before any device is touched.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "args/parsed_command_line.h"
#include "args/utc_day.h"

namespace velmora::args {

// Reads an environment variable as text; nullopt when unset or not valid text.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// Reads the arguments after the program path by the option table (args/option_table.h). Values
// follow their option as the next argument or, for long options, after "=". Fails with one line,
// "OPTION VALUE: what is wrong" (the value left out for a switch or a missing value): an unknown
// option or a positional argument (the argument itself in place of OPTION VALUE), a missing or
// empty value, a value its option refuses, an option given twice that is not repeatable (or one
// value of a repeatable one twice), then the first rule of the table the options together break
// (a run of its own joined by another option, a repeat or an option without the run it needs, a
// conflict), then an output file that is also read or written by another option. "--help" and
// "--version" win over everything else and are returned even when other arguments are wrong.
tl::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args);

// The usage text: each option and environment variable with its description, which wraps under
// its own column (GNU style) so that no line is wider than 79 columns.
std::string usage_text();

// "velmora-installer X.Y.Z" and a line break.
std::string version_text();

// The device to use: -s first, then ANDROID_SERIAL when it holds text; nullopt leaves the choice
// to the one-device rule.
std::optional<std::string> chosen_serial(const CommandLine& line, const EnvLookup& env);

// Nullopt unless ANDROID_SERIAL holds text in a run with --all or --watch: then the message
// refusing it, "ANDROID_SERIAL VALUE: ...", as an option's refusal reads. Such a run takes every
// display, so a serial left in the environment must neither narrow it nor be ignored without a
// word, as -s is refused there.
std::optional<std::string> several_display_serial_problem(const CommandLine& line,
                                                          const EnvLookup& env);

// Nullopt when ANDROID_ADB_SERVER_PORT is unset, empty or a port number 1..65535; otherwise the
// message naming the variable and its value, "ANDROID_ADB_SERVER_PORT VALUE: ...".
std::optional<std::string> server_port_problem(const EnvLookup& env);

}  // namespace velmora::args
