// The report files read by what reads them in the field, for the report's tests and the
// end-to-end tests: report_checks.py (Python's csv module, Chromium's net log, a screenshot's
// colours), xmllint against the common JUnit schema and Debian's headless Chromium.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace report_files {

// How a program ended (128 + N after signal N; -1 when it could not start) and what it printed.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `args` (the program first, a path) to its end, standard input from /dev/null and its
// output in the files run.out and run.err of `folder` (overwritten), which the caller owns.
Ran run(const std::vector<std::string>& args, const std::filesystem::path& folder);

// report_checks.py with `args` (see its usage text); exits 1 when the check fails.
Ran checks(const std::vector<std::string>& args, const std::filesystem::path& folder);

// xmllint validating `junit` against the vendored JUnit schema; exits 0 when it validates.
Ran validate_junit(const std::filesystem::path& junit, const std::filesystem::path& folder);

// Headless Chromium, with a profile of its own in `folder`, loading `page` from the file system;
// leaves the net log of every request in `folder`/net.json and a screenshot in `folder`/shot.png.
Ran load_page(const std::filesystem::path& page, const std::filesystem::path& folder);

}  // namespace report_files
