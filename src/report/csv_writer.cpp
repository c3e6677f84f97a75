#include "report/csv_writer.h"

#include <string>

#include "record/utc_time.h"
#include "report/escape.h"

namespace velmora::report {

CsvWriter::CsvWriter(TextSink& out) : out_(out) {
  out_.write(
      "time,station,serial,port,model,android,name,run,result,failed_task,reason,app_before,"
      "app_after,webview_before,webview_after,duration_s,packages,signers,installer,"
      "diagnostic\r\n");
}

void CsvWriter::add(const DisplayRow& row) {
  const std::string_view texts[] = {row.station,
                                    row.serial,
                                    row.port,
                                    row.model,
                                    row.android,
                                    row.name,
                                    row.update ? "update" : "install",
                                    record::outcome_word(row.outcome),
                                    row.failed_task,
                                    row.reason,
                                    row.app_before,
                                    row.app_after,
                                    row.webview_before,
                                    row.webview_after};
  std::string line = record::iso8601_utc(row.unix_seconds);
  for (const std::string_view text : texts) {
    line += ',';
    line += csv_field(text);
  }
  line += ',';
  line += seconds_text(row.duration_ms);
  for (const std::string_view text :
       {std::string_view(row.packages), std::string_view(row.signers),
        std::string_view(row.installer_version), std::string_view(row.diagnostic)}) {
    line += ',';
    line += csv_field(text);
  }
  line += "\r\n";
  out_.write(line);
}

}  // namespace velmora::report
