// The files a station's server hands out: the report of its record file, through the report
// mode's writers, and the support logs it knows. Nothing from a request becomes a path here: a
// log is found by comparing the name asked for with the names of the logs the station and its
// record name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "serve/serve_config.h"
#include "serve/station_view.h"

namespace velmora::serve {

enum class ReportFormat { Html, Csv, Junit };

// The largest record file served as a report (about 20,000 displays): a report is made in memory
// on the server's thread, and a larger one is --report's work.
inline constexpr std::uint64_t kServedRecordLimit = std::uint64_t{32} << 20;

// The report of the record file at `record_file` in `format`, in memory: the page (with its
// summary), the CSV or the JUnit XML, as --report writes them. A record file not written yet
// reads as empty. Fails when the file cannot be read or is larger than kServedRecordLimit.
ServeResult<std::string> record_report(const std::string& record_file, ReportFormat format);

// The support log served as `name`: the one among the snapshot's displays' logs, its other
// known logs and the logs its record file names whose file name is exactly `name`. nullopt when
// none is, or it cannot be read (it is at most 1 MiB).
std::optional<std::string> support_log_text(const StationSnapshot& snapshot, std::string_view name);

}  // namespace velmora::serve
