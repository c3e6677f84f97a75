#include "serve/status_page.h"

#include <algorithm>

#include "report/escape.h"
#include "serve/station_rows.h"
#include "serve/status_json.h"

namespace velmora::serve {
namespace {

constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "ul.counts{display:flex;gap:1.5em;padding:0;list-style:none;font-size:1.2em}"
    "ul.counts b{font-size:1.4em}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{border-bottom:1px solid #ccc;padding:.3em .6em;text-align:left;vertical-align:top}"
    "th{background:#f2f2f2}tr.failure td{background:#fde8e8}"
    "td.reason{max-width:40em;overflow-wrap:anywhere}";

// Rebuilds the counts and the rows from each event; text goes in through textContent only, so
// nothing a display sends becomes markup.
constexpr std::string_view kScript =
    "(function(){var s=new EventSource('/events');"
    "s.onmessage=function(e){var d=JSON.parse(e.data);"
    "for(var k in d.counts){var n=document.getElementById('n-'+k);"
    "if(n)n.textContent=d.counts[k];}"
    "var b=document.createElement('tbody');b.id='rows';"
    "d.displays.forEach(function(r){var t=document.createElement('tr');"
    "if(r.failure)t.className='failure';"
    "[r.serial,r.port,r.model,r.task,r.percent===null?'':r.percent+' %',r.elapsed_s+' s',"
    "r.result,r.reason].forEach(function(x,i){var c=document.createElement('td');"
    "if(i==7)c.className='reason';c.textContent=x;t.appendChild(c);});"
    "var c=document.createElement('td');if(r.failure&&r.support_log){"
    "var a=document.createElement('a');a.href=r.support_log;a.textContent='support log';"
    "c.appendChild(a);}t.appendChild(c);b.appendChild(t);});"
    "document.getElementById('rows').replaceWith(b);"
    "var m=document.getElementById('none');if(m)m.hidden=d.displays.length>0;};})();";

std::string cell(std::string_view text, std::string_view css_class = {}) {
  return (css_class.empty() ? std::string("<td>")
                            : "<td class=\"" + std::string(css_class) + "\">") +
         report::html_text(text) + "</td>";
}

// "installed 3": the word as the console's summary says it, the count's id as the JSON keys it.
std::string count_item(std::string_view word, std::uint64_t count) {
  return "<li>" + std::string(word) + " <b id=\"n-" + count_key(word) + "\">" +
         std::to_string(count) + "</b></li>";
}

std::string count_items(const StationCounts& counts) {
  std::string items;
  for (const record::OutcomeWords& words : record::kOutcomeWords) {
    items += count_item(words.word, counts.of(words.kind));
  }
  return items + count_item("running", counts.running);
}

std::string row(const DisplayState& display) {
  const bool failure = is_failure(display);
  std::string text = failure ? "<tr class=\"failure\">" : "<tr>";
  text += cell(display.serial) + cell(display.port) + cell(display.model) + cell(display.task);
  text += cell(display.percent ? std::to_string(std::clamp(*display.percent, 0, 100)) + " %" : "");
  text += cell(std::to_string(display.elapsed_ms / 1000) + "." +
               std::to_string(display.elapsed_ms / 100 % 10) + " s");
  text += cell(result_word(display)) + cell(display.reason, "reason");
  const std::string log = log_address(display.support_log);
  text += failure && !log.empty()
              ? "<td><a href=\"" + report::html_text(log) + "\">support log</a></td>"
              : std::string("<td></td>");
  return text + "</tr>\n";
}

}  // namespace

std::string page_policy(std::string_view nonce) {
  return "default-src 'none'; style-src 'unsafe-inline'; script-src 'nonce-" + std::string(nonce) +
         "'; connect-src 'self'; img-src 'none'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

std::string status_page(const StationSnapshot& snapshot, std::string_view nonce) {
  const StationCounts counts = count_displays(snapshot.displays);
  std::string text =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<noscript><meta http-equiv=\"refresh\" content=\"5\"></noscript>\n"
      "<title>Display station</title>\n<style>" +
      std::string(kStyle) +
      "</style>\n</head>\n<body>\n<h1>Display station</h1>\n<ul class=\"counts\">" +
      count_items(counts) +
      "</ul>\n<table>\n<thead><tr><th>Serial</th><th>USB port</th><th>Model</th><th>Task</th>"
      "<th>Transfer</th><th>Elapsed</th><th>Result</th><th>Reason</th><th>Log</th></tr></thead>\n"
      "<tbody id=\"rows\">\n";
  for (const DisplayState* display : shown_order(snapshot.displays)) text += row(*display);
  text += "</tbody>\n</table>\n<p id=\"none\"";
  if (!snapshot.displays.empty()) text += " hidden";
  text +=
      ">No display yet.</p>\n<p><a href=\"/report.html\">Report</a> &middot; "
      "<a href=\"/report.csv\">CSV</a> &middot; <a href=\"/report.xml\">JUnit XML</a> &middot; "
      "<a href=\"/status.json\">JSON</a></p>\n<script nonce=\"" +
      std::string(nonce) + "\">" + std::string(kScript) + "</script>\n</body>\n</html>\n";
  return text;
}

}  // namespace velmora::serve
