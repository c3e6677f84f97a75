#include "serve/routes.h"

#include "serve/access.h"
#include "serve/station_files.h"
#include "serve/station_rows.h"
#include "serve/status_json.h"
#include "serve/status_page.h"

namespace velmora::serve {
namespace {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

constexpr std::string_view kNothingPolicy = "default-src 'none'; frame-ancestors 'none'";
// The report page's own policy, as its meta element states it.
constexpr std::string_view kReportPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; frame-ancestors 'none'";

Response content(std::string content_type, std::string body) {
  return Response{200, std::move(content_type), {}, std::move(body), false};
}

// The fixed resources; a ?token= answer sends the client back to one of them, or to the page.
constexpr std::string_view kFixedPaths[] = {
    "/", "/status.json", "/events", "/report.html", "/report.csv", "/report.xml"};

std::string after_token(std::string_view path) {
  for (const std::string_view fixed : kFixedPaths) {
    if (path == fixed) return std::string(fixed);
  }
  if (path.starts_with("/logs/")) return "/logs/" + percent_encoded(path.substr(6));
  return "/";
}

Response report_response(const StationView& view, ReportFormat format) {
  const std::string record_file = view.snapshot().record_file;
  if (record_file.empty()) return refusal(404, "this station keeps no record file");
  auto text = record_report(record_file, format);
  if (!text) return refusal(503, text.error().message());
  switch (format) {
    case ReportFormat::Html: {
      Response response = content("text/html; charset=utf-8", std::move(*text));
      response.headers.emplace_back("Content-Security-Policy", kReportPolicy);
      return response;
    }
    case ReportFormat::Csv:
      return content("text/csv; charset=utf-8", std::move(*text));
    case ReportFormat::Junit:
      return content("application/xml; charset=utf-8", std::move(*text));
  }
  return refusal(500, "unknown report");
}

}  // namespace

Response refusal(int status, std::string_view what) {
  return Response{status, "text/plain; charset=utf-8", {}, std::string(what) + "\n", false};
}

Response respond(const ServeConfig& config, const RequestHead& head, const StationView& view,
                 std::string_view nonce) {
  const auto target = parse_target(head.target);
  if (!target) return refusal(400, "a malformed request-target");
  switch (judge_access(config, head, *target)) {
    case Access::WrongHost:
      return refusal(403,
                     "this station answers only to a loopback Host (localhost, 127.0.0.1, [::1])");
    case Access::NoToken: {
      Response response = refusal(401, "this station needs its token");
      response.headers.emplace_back("WWW-Authenticate", "Bearer");
      return response;
    }
    case Access::TokenInQuery: {
      Response response = refusal(303, "the token is kept in a cookie");
      response.headers.emplace_back("Location", after_token(target->path));
      response.headers.emplace_back("Set-Cookie", std::string(kTokenCookie) + "=" + *config.token +
                                                      "; Path=/; HttpOnly; SameSite=Strict");
      return response;
    }
    case Access::Allowed:
      break;
  }
  if (head.method != "GET" && head.method != "HEAD") {
    Response response = refusal(405, "this station is read-only: GET and HEAD only");
    response.headers.emplace_back("Allow", "GET, HEAD");
    return response;
  }
  const std::string& path = target->path;
  if (path == "/") {
    Response response = content("text/html; charset=utf-8", status_page(view.snapshot(), nonce));
    response.headers.emplace_back("Content-Security-Policy", page_policy(nonce));
    return response;
  }
  if (path == "/status.json") return content("application/json", status_json(view.snapshot()));
  if (path == "/events") {
    Response response = content("text/event-stream", "");
    response.events = true;
    return response;
  }
  if (path == "/report.html") return report_response(view, ReportFormat::Html);
  if (path == "/report.csv") return report_response(view, ReportFormat::Csv);
  if (path == "/report.xml") return report_response(view, ReportFormat::Junit);
  if (path.starts_with("/logs/")) {
    auto text = support_log_text(view.snapshot(), std::string_view(path).substr(6));
    if (!text) return refusal(404, "no such support log");
    return content("text/plain; charset=utf-8", std::move(*text));
  }
  return refusal(404, "no such page");
}

std::string response_bytes(const Response& response, bool head_only) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    std::string(reason_phrase(response.status)) + "\r\n";
  out += "Content-Type: " + response.content_type + "\r\n";
  if (!response.events) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out +=
      "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\nConnection: close\r\n";
  bool policy = false;
  for (const auto& [name, value] : response.headers) {
    out += name + ": " + value + "\r\n";
    if (name == "Content-Security-Policy") policy = true;
  }
  if (!policy) out += "Content-Security-Policy: " + std::string(kNothingPolicy) + "\r\n";
  out += "\r\n";
  if (!head_only) out += response.body;
  return out;
}

std::string event_bytes(std::string_view data) {
  return "data: " + std::string(data) + "\n\n";
}

}  // namespace velmora::serve
