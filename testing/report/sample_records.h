// Install records for the report's tests and bench: every way a display's run ends, and device
// text that tries to break each report file (formula starters, quotes, commas, line breaks,
// markup, control characters, bidi overrides, text that was not UTF-8).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/install_record.h"

namespace report_samples {

// 2026-12-16T08:00:00Z, the first sample's time; the samples span that day and the next.
inline constexpr std::uint64_t kFirstDay = 1797379200 + 8 * 3600;

// The samples in the order a station would write them: installed, failed at a task (hostile
// diagnostic), unsupported (failed before any task, hostile model), installed with a hostile
// serial and name, left alone by a maintenance run, updated by one, failed again on the next day.
std::vector<velmora::record::InstallRecord> sample_records();

// The record lines of `records` as the installer writes them, one after another.
std::string record_text(const std::vector<velmora::record::InstallRecord>& records);

}  // namespace report_samples
