// The server's pure parts: the request head and target, who may read, the config, and what the
// page and the JSON make of a station's displays.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "serve/access.h"
#include "serve/http_request.h"
#include "serve/serve_config.h"
#include "serve/station_rows.h"
#include "serve/status_json.h"
#include "serve/status_page.h"

namespace velmora::serve {
namespace {

using Kind = record::DisplayOutcome::Kind;
using Outcome = record::DisplayOutcome;

constexpr std::string_view kHostile = "<img src=x onerror=alert(1)>";

TEST(RequestHead, EndIsFoundWhateverThePieces) {
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n\r\nbody";
  const std::string bare = "GET / HTTP/1.1\nHost: a\n\nbody";
  for (const std::string& text : {head, bare}) {
    const std::size_t whole = text.size() - 4;
    EXPECT_EQ(head_end(text), whole);
    for (std::size_t piece = 1; piece < 5; ++piece) {
      std::optional<std::size_t> end;
      std::size_t from = 0;
      for (std::size_t have = piece; have <= text.size() && !end; have += piece) {
        end = head_end(std::string_view(text).substr(0, have), from);
        from = have;
      }
      EXPECT_EQ(end, whole) << "pieces of " << piece;
    }
  }
  EXPECT_EQ(head_end("GET / HTTP/1.1\r\nHost: a\r\n"), std::nullopt);
}

TEST(RequestHead, ReadsWhatTheServerActsOn) {
  const HeadParse parsed = parse_request_head(
      "GET /status.json?token=abc HTTP/1.1\r\nhOsT:  127.0.0.1:8080 \r\nAccept: */*\r\n"
      "Authorization: Bearer x\r\nCookie: a=1\r\nCookie: b=2\r\n\r\n");
  ASSERT_TRUE(parsed.head) << parsed.fault.what;
  EXPECT_EQ(parsed.head->method, "GET");
  EXPECT_EQ(parsed.head->target, "/status.json?token=abc");
  EXPECT_EQ(parsed.head->host, "127.0.0.1:8080");
  EXPECT_EQ(parsed.head->authorization, "Bearer x");
  EXPECT_EQ(parsed.head->cookie, "a=1; b=2");
}

TEST(RequestHead, RefusesWhatIsNotAPlainRequest) {
  const struct {
    std::string_view head;
    int status;
  } cases[] = {
      {"\r\n\r\n", 400},
      {"GET /\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1 x\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\n\r\n", 400},
      {"GET http://evil/ HTTP/1.1\r\n\r\n", 400},
      {"CONNECT evil:443 HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / FTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n: nameless\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\x01\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nAuthorization: a\r\nAuthorization: b\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    const HeadParse parsed = parse_request_head(c.head);
    EXPECT_FALSE(parsed.head) << c.head;
    EXPECT_EQ(parsed.fault.status, c.status) << c.head;
  }
}

TEST(RequestTarget, SplitsPathAndToken) {
  const struct {
    std::string_view target;
    std::optional<std::string> path;
    std::optional<std::string> token;
  } cases[] = {
      {"/", "/", std::nullopt},
      {"/logs/a%20b.txt", "/logs/a b.txt", std::nullopt},
      {"/logs/..%2F..%2Fetc%2Fpasswd", "/logs/../../etc/passwd", std::nullopt},
      {"/?x=1&token=a%2Bb+c&token=second", "/", "a+b+c"},
      {"/?token=", "/", ""},
      {"/?tokens=1", "/", std::nullopt},
      {"/%zz", std::nullopt, std::nullopt},
      {"/%4", std::nullopt, std::nullopt},
      {"/?token=%", std::nullopt, std::nullopt},
      {"relative", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto target = parse_target(c.target);
    ASSERT_EQ(target.has_value(), c.path.has_value()) << c.target;
    if (!target) continue;
    EXPECT_EQ(target->path, *c.path) << c.target;
    EXPECT_EQ(target->token, c.token) << c.target;
  }
  EXPECT_EQ(percent_encoded("a b/<c>.txt"), "a%20b/%3Cc%3E.txt");
}

TEST(Access, HostOnLoopbackAndTheToken) {
  ServeConfig open;
  ServeConfig guarded;
  guarded.token = "0123456789abcdef";
  ServeConfig wide;
  wide.address = "0.0.0.0";
  wide.token = guarded.token;
  const struct {
    const ServeConfig* config;
    std::optional<std::string> host;
    std::optional<std::string> authorization;
    std::string cookie;
    std::string target;
    Access access;
  } cases[] = {
      {&open, "127.0.0.1:8080", {}, "", "/", Access::Allowed},
      {&open, "localhost", {}, "", "/", Access::Allowed},
      {&open, "LOCALHOST:1", {}, "", "/", Access::Allowed},
      {&open, "station.localhost", {}, "", "/", Access::Allowed},
      {&open, "[::1]:8080", {}, "", "/", Access::Allowed},
      {&open, "127.9.9.9", {}, "", "/", Access::Allowed},
      {&open, std::nullopt, {}, "", "/", Access::WrongHost},
      {&open, "", {}, "", "/", Access::WrongHost},
      {&open, "evil.example", {}, "", "/", Access::WrongHost},
      {&open, "evil.example:8080", {}, "", "/", Access::WrongHost},
      {&open, "localhost.evil.example", {}, "", "/", Access::WrongHost},
      {&open, "127.0.0.1.nip.io", {}, "", "/", Access::WrongHost},
      {&open, "127.0.0.1:80x", {}, "", "/", Access::WrongHost},
      {&open, "[::1]x", {}, "", "/", Access::WrongHost},
      {&open, "10.0.0.1", {}, "", "/", Access::WrongHost},
      {&guarded, "localhost", {}, "", "/", Access::NoToken},
      {&guarded, "evil.example", "Bearer 0123456789abcdef", "", "/", Access::WrongHost},
      {&guarded, "localhost", "Bearer 0123456789abcdef", "", "/", Access::Allowed},
      {&guarded, "localhost", "bearer 0123456789abcdef", "", "/", Access::Allowed},
      {&guarded, "localhost", "Bearer 0123456789abcdeF", "", "/", Access::NoToken},
      {&guarded, "localhost", "Bearer 0123456789abcde", "", "/", Access::NoToken},
      {&guarded, "localhost", "Basic 0123456789abcdef", "", "/", Access::NoToken},
      {&guarded, "localhost", {}, "x=1; velmora_serve=0123456789abcdef", "/", Access::Allowed},
      {&guarded, "localhost", {}, "velmora_serve=wrong", "/", Access::NoToken},
      {&guarded, "localhost", {}, "", "/?token=0123456789abcdef", Access::TokenInQuery},
      {&guarded, "localhost", {}, "", "/?token=0123456789abcdeg", Access::NoToken},
      {&wide, "evil.example", {}, "", "/", Access::NoToken},
      {&wide, "192.0.2.7:8080", "Bearer 0123456789abcdef", "", "/", Access::Allowed},
  };
  for (const auto& c : cases) {
    const RequestHead head{"GET", c.target, c.host, c.authorization, c.cookie};
    const auto target = parse_target(c.target);
    ASSERT_TRUE(target);
    EXPECT_EQ(judge_access(*c.config, head, *target), c.access)
        << c.host.value_or("(no host)") << " " << c.authorization.value_or("") << " " << c.cookie
        << " " << c.target;
  }
}

TEST(Access, SameSecretComparesEveryByte) {
  const std::string secret = "0123456789abcdef";
  EXPECT_TRUE(same_secret(secret, secret));
  EXPECT_FALSE(same_secret("", secret));
  EXPECT_FALSE(same_secret(secret + "0", secret));
  EXPECT_FALSE(same_secret(secret.substr(0, 15), secret));
  for (std::size_t i = 0; i < secret.size(); ++i) {
    std::string other = secret;
    other[i] ^= 1;
    EXPECT_FALSE(same_secret(other, secret)) << i;
  }
  EXPECT_EQ(cookie_value("a=1;b=2; velmora_serve=x=y", "velmora_serve"), "x=y");
  EXPECT_EQ(cookie_value("xvelmora_serve=1", "velmora_serve"), std::nullopt);
}

TEST(ServeConfig, AddressPortAndToken) {
  const std::string token = "0123456789abcdef";
  const struct {
    std::string_view listen;
    std::optional<std::string> token;
    std::string address;  // empty: refused
    std::uint16_t port;
    std::string_view says;  // in the refusal
  } cases[] = {
      {"8080", std::nullopt, "127.0.0.1", 8080, ""},
      {"localhost:8080", std::nullopt, "127.0.0.1", 8080, ""},
      {"127.0.0.2:1", std::nullopt, "127.0.0.2", 1, ""},
      {"[::1]:8080", std::nullopt, "::1", 8080, ""},
      {"0.0.0.0:8080", token, "0.0.0.0", 8080, ""},
      {"[::]:8080", token, "::", 8080, ""},
      {"127.0.0.1:8080", token, "127.0.0.1", 8080, ""},
      {"0.0.0.0:8080", std::nullopt, "", 0, "VELMORA_SERVE_TOKEN"},
      {"192.0.2.7:8080", std::nullopt, "", 0, "192.0.2.7:8080 listens beyond"},
      {"[::]:8080", std::nullopt, "", 0, "[::]:8080 listens beyond this machine"},
      {"0.0.0.0:8080", "short", "", 0, "VELMORA_SERVE_TOKEN is too short: 5"},
      {"8080", "short", "", 0, "VELMORA_SERVE_TOKEN is too short"},
      {"8080", "0123456789 abcdef", "", 0, "VELMORA_SERVE_TOKEN holds a blank"},
      {"8080", "0123456789;abcdef", "", 0, "VELMORA_SERVE_TOKEN holds"},
      {"0", std::nullopt, "", 0, "from 1 to 65535"},
      {"65536", std::nullopt, "", 0, "from 1 to 65535"},
      {"+80", std::nullopt, "", 0, "from 1 to 65535"},
      {"host.example:80", std::nullopt, "", 0, "not an IP address"},
      {":80", std::nullopt, "", 0, "not an IP address"},
      {"[::1]8080", std::nullopt, "", 0, "[ADDRESS]:PORT"},
  };
  for (const auto& c : cases) {
    const auto config = serve_config(c.listen, c.token);
    if (c.address.empty()) {
      ASSERT_FALSE(config) << c.listen;
      EXPECT_NE(config.error().message().find(c.says), std::string::npos)
          << config.error().message();
      EXPECT_EQ(config.error().message().find(token), std::string::npos);
      continue;
    }
    ASSERT_TRUE(config) << c.listen << ": " << config.error().message();
    EXPECT_EQ(config->address, c.address);
    EXPECT_EQ(config->port, c.port);
  }
}

StationSnapshot sample_station() {
  StationSnapshot snapshot;
  DisplayState installed{.serial = "A1",
                         .port = "1-1",
                         .model = "Board",
                         .task = "Done",
                         .elapsed_ms = 61'234,
                         .end = Outcome{Kind::Installed}};
  DisplayState running{.serial = "B2",
                       .port = "1-2",
                       .model = std::string(kHostile),
                       .task = "Installing \"app\"",
                       .percent = 42,
                       .elapsed_ms = 5'000};
  DisplayState failed{.serial = "C3\x1b[31m",
                      .port = "1-3",
                      .model = "Board",
                      .task = "Setting the time zone",
                      .elapsed_ms = 9'900,
                      .end = Outcome{Kind::Failed},
                      .reason = "device said </td><script>",
                      .support_log = "/rec.d/C3 log.txt"};
  DisplayState updated{.serial = "D4", .end = Outcome{Kind::Updated}};
  DisplayState left{.serial = "E5",
                    .end = Outcome{Kind::LeftAlone, Outcome::Why::NotSupported},
                    .reason = "not supported"};
  DisplayState stopped{.serial = "F6", .end = Outcome{Kind::Stopped}};
  DisplayState refused{.serial = "G7", .end = Outcome{Kind::Refused}, .reason = "bad name"};
  snapshot.displays = {installed, running, failed, updated, left, stopped, refused};
  return snapshot;
}

TEST(StationRows, WordsCountsAndOrder) {
  // Every outcome reads as the console's summary words it; failures are the three that fail a run.
  const struct {
    std::optional<Outcome> end;
    std::string_view word;
    bool failure;
  } cases[] = {
      {std::nullopt, "running", false},
      {Outcome{Kind::Installed}, "installed", false},
      {Outcome{Kind::Updated}, "updated", false},
      {Outcome{Kind::LeftAlone, Outcome::Why::AlreadyCurrent}, "left alone", false},
      {Outcome{Kind::Failed}, "failed", true},
      {Outcome{Kind::Refused}, "refused", true},
      {Outcome{Kind::Stopped}, "stopped", true},
  };
  for (const auto& c : cases) {
    const DisplayState display{.end = c.end};
    EXPECT_EQ(result_word(display), c.word);
    EXPECT_EQ(is_failure(display), c.failure) << c.word;
  }
  const StationSnapshot snapshot = sample_station();
  std::string order;
  for (const DisplayState* display : shown_order(snapshot.displays)) order += display->serial[0];
  // Failed, refused, stopped; then running; then the rest in the station's order.
  EXPECT_EQ(order, "CGFBADE");
  const StationCounts counts = count_displays(snapshot.displays);
  for (const record::OutcomeWords& words : record::kOutcomeWords) {
    EXPECT_EQ(counts.of(words.kind), 1U) << words.word;
  }
  EXPECT_EQ(counts.running, 1U);
  EXPECT_EQ(log_name("C:\\rec.d\\x.txt"), "x.txt");
  EXPECT_EQ(log_name("/rec.d/"), "");
}

TEST(StatusJson, CountsRowsAndEscapedText) {
  const auto json = nlohmann::json::parse(status_json(sample_station()));
  EXPECT_EQ(json["counts"], nlohmann::json::parse(R"({"installed":1,"updated":1,"left_alone":1,
                                                       "failed":1,"refused":1,"stopped":1,
                                                       "running":1})"));
  const auto& rows = json["displays"];
  ASSERT_EQ(rows.size(), 7U);
  EXPECT_EQ(rows[0]["serial"], "C3\\x1b[31m");
  EXPECT_EQ(rows[0]["result"], "failed");
  EXPECT_EQ(rows[0]["failure"], true);
  EXPECT_EQ(rows[0]["support_log"], "/logs/C3%20log.txt");
  EXPECT_EQ(rows[0]["elapsed_s"], 9.9);
  EXPECT_EQ(rows[1]["result"], "refused");
  EXPECT_EQ(rows[2]["result"], "stopped");
  EXPECT_EQ(rows[3]["model"], kHostile);
  EXPECT_EQ(rows[3]["task"], "Installing \"app\"");
  EXPECT_EQ(rows[3]["percent"], 42);
  EXPECT_EQ(rows[4]["percent"], nullptr);
  EXPECT_EQ(rows[4]["support_log"], nullptr);
  // Markup characters never appear raw, so the JSON is inert even inside a script element.
  EXPECT_EQ(status_json(sample_station()).find('<'), std::string::npos);
}

TEST(StatusPage, ShowsTheStateWithoutScriptAndEscapesDisplayText) {
  const std::string page = status_page(sample_station(), "abc123");
  EXPECT_EQ(page.find(kHostile), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_EQ(page.find("</td><script>"), std::string::npos);
  EXPECT_EQ(page.find('\x1b'), std::string::npos);
  EXPECT_NE(page.find("<b id=\"n-failed\">1</b>"), std::string::npos);
  EXPECT_NE(page.find("left alone <b id=\"n-left_alone\">1</b>"), std::string::npos);
  EXPECT_NE(page.find("<b id=\"n-refused\">1</b>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"/logs/C3%20log.txt\">support log</a>"), std::string::npos);
  EXPECT_NE(page.find("<td>42 %</td>"), std::string::npos);
  EXPECT_NE(page.find("<script nonce=\"abc123\">"), std::string::npos);
  // One script, and the failed rows before the running one.
  EXPECT_EQ(page.find("<script", page.find("<script") + 1), std::string::npos);
  EXPECT_LT(page.find("C3"), page.find("B2"));
  EXPECT_NE(page_policy("abc123").find("script-src 'nonce-abc123'"), std::string::npos);
}

}  // namespace
}  // namespace velmora::serve
