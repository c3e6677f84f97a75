#include "platform/https_parse.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

TEST(ResolveLocation, Table) {
  struct Case {
    std::string_view base, location, expected;
  };
  const Case cases[] = {
      {"https://a.test/x/y.json", "https://b.test/z", "https://b.test/z"},
      {"https://a.test/x/y.json", "HTTP://b.test:8080/z?q", "HTTP://b.test:8080/z?q"},
      {"https://a.test/x/y.json", "//b.test/z", "https://b.test/z"},
      {"https://a.test:8443/x/y.json", "/z/w.apk", "https://a.test:8443/z/w.apk"},
      {"https://a.test/x/y.json", "w.apk", "https://a.test/x/w.apk"},
      {"https://a.test/x/y.json?v=1#top", "w.apk", "https://a.test/x/w.apk"},
      {"https://a.test/x/?next=/p/q", "w.apk", "https://a.test/x/w.apk"},
      {"https://a.test", "w.apk", "https://a.test/w.apk"},
      {"https://a.test", "/w.apk", "https://a.test/w.apk"},
      {"https://a.test/x/y", "../w.apk", "https://a.test/x/../w.apk"},  // the server resolves it
      // "://" inside the query of a relative address does not make it absolute.
      {"https://a.test/x/y", "/go?to=https://c.test", "https://a.test/go?to=https://c.test"},
      {"https://a.test/x/y", "go?to=https://c.test", "https://a.test/x/go?to=https://c.test"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_location(c.base, c.location), c.expected) << c.base << " + " << c.location;
  }
}

TEST(PercentDecode, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"}, {"p%40ss", "p@ss"},       {"%3a%3A", "::"},     {"100%", "100%"},
      {"%4", "%4"},       {"%zz%41", "%zzA"},       {"%25", "%"},         {"%2541", "%41"},
      {"", ""},           {"%C3%A9t%C3%A9", "été"}, {"a%20b+c", "a b+c"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(percent_decode(text), expected) << text;
  }
}

TEST(ProxySettings, Table) {
  struct Case {
    std::string_view proxy, no_proxy;
    ProxySettings expected;
  };
  const Case cases[] = {
      {"", "", {}},
      {"", "example.test", {}},  // NO_PROXY alone names no proxy
      {"proxy.test:3128", "", {"proxy.test:3128", "", "", "", false}},
      {"http://proxy.test:3128", "", {"proxy.test:3128", "", "", "", false}},
      {"HTTP://proxy.test:3128/", "", {"proxy.test:3128", "", "", "", false}},
      {"http://proxy.test:3128/some/path", "", {"proxy.test:3128", "", "", "", false}},
      {"http://ann:p%40ss@proxy.test:3128", "", {"proxy.test:3128", "", "ann", "p@ss", false}},
      {"http://ann@proxy.test", "", {"proxy.test", "", "ann", "", false}},
      // The last '@' ends the credentials, so a raw '@' in the password still works.
      {"http://ann:p@ss@proxy.test:1", "", {"proxy.test:1", "", "ann", "p@ss", false}},
      {"http://proxy.test:1",
       "localhost, .corp.test,10.0.0.0/8 example.test",
       {"proxy.test:1", "localhost;*.localhost;*.corp.test;example.test;*.example.test", "", "",
        false}},
      {"http://proxy.test:1", " , ,", {"proxy.test:1", "", "", "", false}},
      {"http://proxy.test:1", "*", {"proxy.test:1", "*;*.*", "", "", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.proxy) + " / " + std::string(c.no_proxy));
    const auto settings = parse_proxy_settings(c.proxy, c.no_proxy);
    ASSERT_TRUE(settings) << settings.error().text;
    EXPECT_EQ(settings->server, c.expected.server);
    EXPECT_EQ(settings->bypass, c.expected.bypass);
    EXPECT_EQ(settings->user, c.expected.user);
    EXPECT_EQ(settings->password, c.expected.password);
    EXPECT_EQ(settings->disabled, c.expected.disabled);
  }
}

TEST(ProxySettings, OnlyHttpProxiesAreUsable) {
  for (std::string_view proxy :
       {"socks5://proxy.test:1080", "https://proxy.test:443", "socks5h://u:p@proxy.test"}) {
    const auto settings = parse_proxy_settings(proxy, "");
    ASSERT_FALSE(settings) << proxy;
    EXPECT_NE(settings.error().text.find(std::string(proxy)), std::string::npos);
    EXPECT_NE(settings.error().text.find("only http://"), std::string::npos);
  }
}

TEST(RawHeaders, Table) {
  using H = std::vector<std::pair<std::string, std::string>>;
  const std::pair<std::string_view, H> cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nETag: \"a:b\"\r\n\r\n",
       {{"content-length", "12"}, {"etag", "\"a:b\""}}},
      {"HTTP/1.1 302 Found\r\nLocation:  https://b.test/x \t\r\nX-Empty:\r\n\r\n",
       {{"location", "https://b.test/x"}, {"x-empty", ""}}},
      {"HTTP/1.1 200 OK\r\nno colon here\r\nA: 1\r\nA: 2", {{"a", "1"}, {"a", "2"}}},
      {"HTTP/1.1 200 OK", {}},
      {"", {}},
      {"HTTP/1.1 200 OK\r\n\r\n", {}},
  };
  for (const auto& [raw, expected] : cases) {
    H got;
    for (const HttpHeader& header : parse_raw_headers(raw))
      got.emplace_back(header.name, header.value);
    EXPECT_EQ(got, expected) << raw;
  }
}

}  // namespace
}  // namespace velmora::platform
