// What the command line asks for, as the option table (args/option_table.h) fills it in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "args/network_address.h"

namespace velmora::args {

// The longest wait for a device that --wait accepts, in seconds (one day).
inline constexpr unsigned kMaxWaitSeconds = 86400;

// The most installations --jobs lets run at once.
inline constexpr unsigned kMaxJobs = 64;

// What the arguments ask for. Absent members were not given.
struct CommandLine {
  bool help = false;
  bool version = false;
  bool beta = false;
  std::optional<std::string> serial = {};              // -s SERIAL
  std::optional<std::string> answers_path = {};        // --answers FILE
  std::optional<unsigned> wait_seconds = {};           // --wait SECONDS
  std::optional<std::string> record_path = {};         // --record FILE
  bool all = false;                                    // --all
  bool watch = false;                                  // --watch
  std::optional<unsigned> jobs = {};                   // --jobs N
  std::vector<NetworkAddress> connect = {};            // --connect ADDRESS, in the order given
  std::optional<std::string> connect_file = {};        // --connect-file FILE (read by the caller)
  std::optional<std::string> serve = {};               // --serve [ADDRESS:]PORT
  bool update = false;                                 // --update: a maintenance run
  std::optional<std::string> packages_path = {};       // --packages DIR
  std::optional<std::string> save_packages_path = {};  // --save-packages DIR
  std::vector<std::string> report_paths = {};          // --report RECORD, in the order given
  std::optional<std::string> html_path = {};           // --html FILE (with --report)
  std::optional<std::string> csv_path = {};            // --csv FILE (with --report)
  std::optional<std::string> junit_path = {};          // --junit FILE (with --report)
  std::optional<std::string> since = {};               // --since DATE (with --report), checked

  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

}  // namespace velmora::args
