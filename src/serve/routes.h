// What the server answers to a request, decided apart from the sockets: the verdict on who may
// read, then the one read-only resource asked for.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serve/http_request.h"
#include "serve/serve_config.h"
#include "serve/station_view.h"

namespace velmora::serve {

struct Response {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // beyond those every answer has
  std::string body;
  bool events = false;  // 200 to GET /events: the connection becomes a viewer's stream
};

// The answer to a request whose head was read: 403 for a Host that is not loopback on a
// loopback address, 401 without the token, 303 to the same resource with the cookie set after
// ?token=, 405 for a method other than GET or HEAD, 404 for anything but / (the page, its
// script carrying `nonce`), /status.json, /events, /report.html, /report.csv, /report.xml and
// /logs/NAME. Takes one snapshot from `view` where the answer needs it.
Response respond(const ServeConfig& config, const RequestHead& head, const StationView& view,
                 std::string_view nonce);

// A refusal with a one-line text body (a head that could not be read: 400, 431, 505; too many
// viewers: 503).
Response refusal(int status, std::string_view what);

// The response's bytes: status line, the headers every answer carries (no caching, no sniffing,
// no referrer, Connection: close, a Content-Length unless it starts an event stream), then the
// body unless `head_only`.
std::string response_bytes(const Response& response, bool head_only);

// One server-sent event carrying `data` (one line).
std::string event_bytes(std::string_view data);

}  // namespace velmora::serve
