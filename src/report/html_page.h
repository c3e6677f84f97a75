// The report as one self-contained HTML page: opens in a browser with no network, fetches
// nothing (a Content-Security-Policy allows inline styles and data: images only; the page has
// no script), with the summary, charts of results per day and per model as inline SVG, the
// failed displays first and then every display.
#pragma once

#include "report/display_row.h"
#include "report/summary.h"
#include "report/text_sink.h"

namespace velmora::report {

class HtmlPage {
 public:
  // The page's table rows wait in the spools until the summary above them is known: `failures`
  // the failed displays', `rows` every display's. Memory holds no row.
  HtmlPage(Spool& failures, Spool& rows);
  // Adds the display's row to the tables.
  void add(const DisplayRow& row);
  // Writes the whole page to `page`: head, summary, charts (from the summary's per-day and
  // per-model counts), failures by task and reason, then the spooled tables. Every text from a
  // display or the record goes through html_text.
  void write(const Summary& summary, const ReadCounts& read, TextSink& page);

 private:
  Spool& failures_;
  Spool& rows_;
};

}  // namespace velmora::report
