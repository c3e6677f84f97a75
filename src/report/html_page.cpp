#include "report/html_page.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "record/utc_time.h"
#include "report/escape.h"

namespace velmora::report {
namespace {

constexpr std::size_t kChartDays = 62;        // the chart shows the last two months read
constexpr std::size_t kChartLabelBytes = 40;  // a model's label beside its bar

struct Colour {
  Outcome outcome;
  const char* css_class;
  const char* fill;
};
// One colour per outcome, in the order bars stack (that of record::kOutcomeWords).
constexpr Colour kColours[] = {
    {Outcome::Installed, "installed", "#2e7d32"},  {Outcome::Updated, "updated", "#1565c0"},
    {Outcome::LeftAlone, "left-alone", "#9e9e9e"}, {Outcome::Failed, "failed", "#c62828"},
    {Outcome::Refused, "refused", "#ad1457"},      {Outcome::Stopped, "stopped", "#ef6c00"}};
static_assert(std::size(kColours) == std::size(record::kOutcomeWords));

std::uint64_t count_of(const OutcomeCounts& counts, Outcome outcome) {
  return counts.count(outcome);
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string cell(std::string_view text) {
  return "<td>" + html_text(text) + "</td>";
}

std::string version_arrow(std::string_view before, std::string_view after) {
  if (before.empty() && after.empty()) return "";
  return std::string(before.empty() ? "none" : before) + " \xE2\x86\x92 " +
         std::string(after.empty() ? "none" : after);
}

constexpr const char* kStyle = R"(
body{font-family:system-ui,sans-serif;margin:2em;color:#212121;background:#fff}
h1{font-size:1.6em;margin-bottom:.2em}h2{font-size:1.2em;margin-top:2em}
.facts{color:#555}
.cards{display:flex;gap:1em;flex-wrap:wrap;margin:1em 0}
.card{border-radius:6px;padding:.6em 1.2em;color:#fff;min-width:7em}
.card b{display:block;font-size:1.8em}
.card.handled{background:#424242}.card.installed{background:#2e7d32}
.card.updated{background:#1565c0}.card.left-alone{background:#757575}
.card.failed{background:#c62828}.card.refused{background:#ad1457}
.card.stopped{background:#ef6c00}
table{border-collapse:collapse;margin:.5em 0;font-size:.9em}
th,td{border:1px solid #ddd;padding:.25em .5em;text-align:left;vertical-align:top}
th{background:#f5f5f5}td.n{text-align:right}td.t{white-space:nowrap}
tr.failed td,tr.refused td{background:#ffebee}tr.left-alone td{background:#f5f5f5}
tr.stopped td{background:#fff3e0}
td.reason{white-space:pre-wrap;max-width:40em}
.legend span{display:inline-block;margin-right:1.2em}
.legend i{display:inline-block;width:.9em;height:.9em;margin-right:.3em;vertical-align:middle}
svg text{font-size:11px;fill:#424242}
)";

std::string legend() {
  std::string text = "<p class=\"legend\">";
  for (const Colour& colour : kColours) {
    text += "<span><i style=\"background:" + std::string(colour.fill) + "\"></i>" +
            std::string(record::outcome_word(colour.outcome)) + "</span>";
  }
  return text + "</p>\n";
}

// Stacked bars, one per day, for the last kChartDays days read.
std::string day_chart(const Summary& summary) {
  const auto& days = summary.days.counts();
  if (days.empty()) return "";
  const std::size_t shown = std::min(days.size(), kChartDays);
  auto first = days.begin();
  std::advance(first, days.size() - shown);
  std::uint64_t most = 1;
  for (auto it = first; it != days.end(); ++it) most = std::max(most, it->second.total());

  const double bar = std::min(40.0, 900.0 / static_cast<double>(shown));
  const double height = 200;
  const double top = 20;
  const std::size_t label_every = (shown + 13) / 14;
  const double width = 50 + bar * static_cast<double>(shown) + 10;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" +
                    number(width) + "\" height=\"" + number(top + height + 40) +
                    "\" aria-label=\"Results per day\">\n";
  svg += "<text x=\"0\" y=\"" + number(top + 4) + "\">" + std::to_string(most) + "</text>\n";
  svg += "<text x=\"0\" y=\"" + number(top + height) + "\">0</text>\n";
  std::size_t index = 0;
  for (auto it = first; it != days.end(); ++it, ++index) {
    const double x = 50 + bar * static_cast<double>(index);
    double y = top + height;
    const std::string day = day_text(it->first);
    for (const Colour& colour : kColours) {
      const std::uint64_t count = count_of(it->second, colour.outcome);
      if (count == 0) continue;
      const double h = height * static_cast<double>(count) / static_cast<double>(most);
      y -= h;
      svg += "<rect class=\"" + std::string(colour.css_class) + "\" x=\"" + number(x) + "\" y=\"" +
             number(y) + "\" width=\"" + number(std::max(1.0, bar - 2)) + "\" height=\"" +
             number(h) + "\" style=\"fill:" + colour.fill + "\"><title>" + day + ": " +
             std::to_string(count) + " " + std::string(record::outcome_word(colour.outcome)) +
             "</title></rect>\n";
    }
    if (index % label_every == 0) {
      svg += "<text x=\"" + number(x) + "\" y=\"" + number(top + height + 14) + "\">" +
             day.substr(5) + "</text>\n";
    }
  }
  svg += "</svg>\n";
  std::string text = "<h2 id=\"per-day\">Results per day</h2>\n";
  if (days.size() > shown) {
    text += "<p class=\"facts\">The last " + std::to_string(shown) + " of " +
            std::to_string(days.size()) + " days with displays.</p>\n";
  }
  return text + legend() + svg;
}

// Stacked horizontal bars, one per model.
std::string model_chart(const Summary& summary) {
  std::vector<std::pair<std::string, OutcomeCounts>> models(summary.models.counts().begin(),
                                                            summary.models.counts().end());
  if (summary.models.others_lines() > 0)
    models.push_back({"(all others)", summary.models.others()});
  if (models.empty()) return "";
  std::uint64_t most = 1;
  for (const auto& [model, counts] : models) most = std::max(most, counts.total());
  const double row = 22;
  const double left = 260;
  const double span = 560;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" +
                    number(left + span + 80) + "\" height=\"" +
                    number(row * static_cast<double>(models.size()) + 10) +
                    "\" aria-label=\"Results per model\">\n";
  double y = 5;
  for (const auto& [model, counts] : models) {
    const std::string label =
        html_text(shortened(model.empty() ? "(model unknown)" : model, kChartLabelBytes));
    svg += "<text x=\"" + number(left - 8) + "\" y=\"" + number(y + 15) +
           "\" text-anchor=\"end\">" + label + "</text>\n";
    double x = left;
    for (const Colour& colour : kColours) {
      const std::uint64_t count = count_of(counts, colour.outcome);
      if (count == 0) continue;
      const double w = span * static_cast<double>(count) / static_cast<double>(most);
      svg += "<rect class=\"" + std::string(colour.css_class) + "\" x=\"" + number(x) + "\" y=\"" +
             number(y + 2) + "\" width=\"" + number(std::max(1.0, w)) + "\" height=\"" +
             number(row - 6) + "\" style=\"fill:" + colour.fill + "\"><title>" + label + ": " +
             std::to_string(count) + " " + std::string(record::outcome_word(colour.outcome)) +
             "</title></rect>\n";
      x += w;
    }
    svg += "<text x=\"" + number(x + 6) + "\" y=\"" + number(y + 15) + "\">" +
           std::to_string(counts.total()) + "</text>\n";
    y += row;
  }
  return "<h2 id=\"per-model\">Results per model</h2>\n" + legend() + svg + "</svg>\n";
}

std::string card(const char* css_class, const char* label, std::uint64_t count) {
  return "<div class=\"card " + std::string(css_class) + "\"><b>" + std::to_string(count) + "</b>" +
         label + "</div>";
}

std::string counts_table(const BoundedTally<std::string, OutcomeCounts>& tally,
                         const char* heading) {
  std::string text = "<table><tr><th>" + std::string(heading) + "</th>";
  for (const record::OutcomeWords& bucket : record::kOutcomeWords) {
    text += "<th>" + std::string(bucket.word) + "</th>";
  }
  text += "</tr>\n";
  const auto row = [&](std::string_view label, const OutcomeCounts& counts) {
    text += "<tr>" + cell(label);
    for (const record::OutcomeWords& bucket : record::kOutcomeWords) {
      text += "<td class=\"n\">" + std::to_string(counts.count(bucket.kind)) + "</td>";
    }
    text += "</tr>\n";
  };
  for (const auto& [key, counts] : tally.counts()) row(key.empty() ? "(unknown)" : key, counts);
  if (tally.others_lines() > 0) row("(all others)", tally.others());
  return text + "</table>\n";
}

constexpr const char* kFailureHead =
    "<table><tr><th>time (UTC)</th><th>station</th><th>serial</th><th>port</th><th>model</th>"
    "<th>failed task</th><th>reason</th><th>support log</th></tr>\n";
constexpr const char* kRowHead =
    "<table><tr><th>time (UTC)</th><th>station</th><th>serial</th><th>port</th><th>model</th>"
    "<th>Android</th><th>name</th><th>run</th><th>result</th><th>failed task</th>"
    "<th>reason</th><th>app</th><th>WebView</th><th>duration (s)</th><th>packages</th>"
    "<th>installer</th></tr>\n";

const char* css_class(Outcome outcome) {
  for (const Colour& colour : kColours) {
    if (colour.outcome == outcome) return colour.css_class;
  }
  return "";
}

}  // namespace

HtmlPage::HtmlPage(Spool& failures, Spool& rows) : failures_(failures), rows_(rows) {}

void HtmlPage::add(const DisplayRow& row) {
  const std::string time = record::iso8601_utc(row.unix_seconds);
  const std::string task =
      row.outcome == Outcome::Failed ? task_label(row.failed_task) : row.failed_task;
  const std::string start = "<tr class=\"" + std::string(css_class(row.outcome)) +
                            "\"><td class=\"t\">" + time + "</td>" + cell(row.station) +
                            cell(row.serial) + cell(row.port) + cell(row.model);
  const std::string reason = "<td class=\"reason\">" + html_text(row.reason) + "</td>";
  if (row.outcome == Outcome::Failed) {
    failures_.write(start + cell(task) + reason + cell(row.support_log) + "</tr>\n");
  }
  rows_.write(start + cell(row.android) + cell(row.name) + cell(row.update ? "update" : "install") +
              cell(record::outcome_word(row.outcome)) + cell(task) + reason +
              cell(version_arrow(row.app_before, row.app_after)) +
              cell(version_arrow(row.webview_before, row.webview_after)) + "<td class=\"n\">" +
              seconds_text(row.duration_ms) + "</td>" + cell(row.packages) +
              cell(row.installer_version) + "</tr>\n");
}

void HtmlPage::write(const Summary& summary, const ReadCounts& read, TextSink& page) {
  const OutcomeCounts& totals = summary.totals;
  std::string text =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; img-src data:\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Install record report</title>\n<style>" +
      std::string(kStyle) + "</style>\n</head>\n<body>\n<h1>Install record report</h1>\n";
  text += "<p class=\"facts\">" + std::to_string(read.files) +
          (read.files == 1 ? " record file, " : " record files, ") + std::to_string(read.lines) +
          (read.lines == 1 ? " line" : " lines");
  if (read.skipped > 0) {
    text += ", " + std::to_string(read.skipped) + " skipped (torn or not record lines)";
  }
  if (!read.since.empty()) {
    text +=
        ", " + std::to_string(read.too_early) + " before " + html_text(read.since) + " left out";
  }
  if (totals.total() > 0) {
    text += "; displays from " + record::iso8601_utc(summary.first_unix_seconds) + " to " +
            record::iso8601_utc(summary.last_unix_seconds);
  }
  text += ".</p>\n<section id=\"summary\">\n<div class=\"cards\">" +
          card("handled", "displays handled", totals.total());
  for (const Colour& colour : kColours) {
    text += card(colour.css_class, std::string(record::outcome_word(colour.outcome)).c_str(),
                 totals.count(colour.outcome));
  }
  text += "</div>\n</section>\n";
  text += day_chart(summary) + model_chart(summary);
  page.write(text);

  text.clear();
  if (totals.count(Outcome::Failed) > 0) {
    std::vector<std::pair<std::uint64_t, const std::pair<std::string, std::string>*>> order;
    for (const auto& [key, count] : summary.failures.counts()) order.push_back({count, &key});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    text +=
        "<h2 id=\"failures\">Failures by task and reason</h2>\n<table><tr><th>displays</th>"
        "<th>task</th><th>reason</th></tr>\n";
    for (const auto& [count, key] : order) {
      text += "<tr><td class=\"n\">" + std::to_string(count) + "</td>" +
              cell(task_label(key->first)) + "<td class=\"reason\">" + html_text(key->second) +
              "</td></tr>\n";
    }
    if (summary.failures.others_lines() > 0) {
      text += "<tr><td class=\"n\">" + std::to_string(summary.failures.others()) +
              "</td><td colspan=\"2\">(all other tasks and reasons)</td></tr>\n";
    }
    text += "</table>\n<h2 id=\"failed-displays\">Failed displays</h2>\n";
    text += kFailureHead;
    page.write(text);
    failures_.copy_to(page);
    text = "</table>\n";
  }
  text += "<h2 id=\"by-version\">By installer version</h2>\n" +
          counts_table(summary.versions, "installer") + "<h2 id=\"displays\">Every display</h2>\n" +
          kRowHead;
  page.write(text);
  rows_.copy_to(page);
  page.write("</table>\n</body>\n</html>\n");
}

}  // namespace velmora::report
