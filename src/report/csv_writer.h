// The report as CSV: one row per record line, for a customer's spreadsheet.
#pragma once

#include "report/display_row.h"
#include "report/text_sink.h"

namespace velmora::report {

// Writes RFC 4180 CSV in UTF-8 to a sink: a header row, then one row per add(), each ended by
// CRLF. Columns: time (UTC, ISO 8601), station, serial, port, model, android, name, run (install
// or update), result (a word of record::kOutcomeWords: installed, updated, left alone, failed,
// refused, stopped), failed_task, reason (in words), app_before, app_after, webview_before,
// webview_after, duration_s (seconds_text), packages, signers, installer, diagnostic (the failed
// task's diagnostic line, last so that earlier readers' columns keep their places). Every field
// goes through csv_field, so no cell starts a formula. Holds nothing between rows.
class CsvWriter {
 public:
  // Writes the header row.
  explicit CsvWriter(TextSink& out);
  void add(const DisplayRow& row);

 private:
  TextSink& out_;
};

}  // namespace velmora::report
