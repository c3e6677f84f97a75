/*
 * Checks the header, range and record readers behind resuming, mostly as tables of inputs with the
 * expected value or nullopt. The refused inputs sit close to accepted ones, so each shows where a
 * rule begins. No download takes place.
 */
#include "packages/resume.h"

#include <gtest/gtest.h>

namespace velmora::packages {
namespace {

using H = std::vector<platform::HttpHeader>;
const char* const kDate = "Wed, 16 Dec 2026 07:00:00 GMT";

// Header names are given in lower case. The rows pair a usable or unusable tag with a date or
// without one, to show that the date is used when the tag is not, and that an empty date counts as
// none.
TEST(ResumeValidator, StrongEtagElseLastModified) {
  const std::pair<H, std::optional<std::string>> cases[] = {
      {{{"etag", "\"abc-1\""}}, "\"abc-1\""},
      {{{"etag", "\"abc-1\""}, {"last-modified", kDate}}, "\"abc-1\""},
      {{{"etag", "W/\"abc-1\""}, {"last-modified", kDate}}, kDate},  // weak: not for ranges
      {{{"etag", "W/\"abc-1\""}}, std::nullopt},
      {{{"etag", "abc"}}, std::nullopt},  // not a quoted tag
      {{{"etag", "\""}}, std::nullopt},
      {{{"last-modified", kDate}}, kDate},
      {{{"last-modified", ""}}, std::nullopt},
      {{{"content-length", "5"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [headers, expected] : cases) {
    // The headers are compared by result alone; the first header's value is printed to tell the
    // rows apart, with a guard for the row that has none.
    EXPECT_EQ(resume_validator(headers), expected)
        << (headers.empty() ? "" : headers.front().value);
  }
}

TEST(ContentRange, Table) {
  struct Case {
    std::string_view value;
    std::optional<ContentRange> expected;
  };
  const Case cases[] = {
      {"bytes 100-199/200", ContentRange{100, 199, 200}},
      {"bytes 0-0/1", ContentRange{0, 0, 1}},
      {"bytes 5-9/100", ContentRange{5, 9, 100}},
      {"bytes 0-18446744073709551614/18446744073709551615",
       ContentRange{0, 18446744073709551614u, 18446744073709551615u}},
      {"bytes 100-199/*", std::nullopt},
      {"bytes */200", std::nullopt},
      {"bytes 100-199/199", std::nullopt},  // past the end
      {"bytes 200-100/300", std::nullopt},
      {"bytes 100-/200", std::nullopt},
      {"bytes +1-2/3", std::nullopt},
      {"bytes 1-+2/3", std::nullopt},
      {"bytes 1 - 2/3", std::nullopt},
      {"items 1-2/3", std::nullopt},
      {"bytes=1-2/3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto range = parse_content_range(c.value);
    // Presence is compared first and ends the test on a mismatch, so the expected value is there
    // whenever the range is.
    ASSERT_EQ(range.has_value(), c.expected.has_value()) << c.value;
    if (range) {
      EXPECT_EQ(range->first, c.expected->first) << c.value;
      EXPECT_EQ(range->last, c.expected->last) << c.value;
      EXPECT_EQ(range->total, c.expected->total) << c.value;
    }
  }
}

TEST(PartialRecord, RoundTripAndRefusals) {
  // The validator contains its own quotes, which must survive because they are part of the tag.
  const PartialRecord record{"https://p.test/android/webview/v121/trichrome.apk", "\"1b-2c\""};
  const std::string text = format_partial_record(record);
  const auto read = parse_partial_record(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->url, record.url);
  EXPECT_EQ(read->validator, record.validator);
  // A date validator holds blanks and commas, so the line feed has to be the one separator.
  EXPECT_EQ(parse_partial_record("https://p.test/a\nWed, 16 Dec 2026 07:00:00 GMT\n")->validator,
            "Wed, 16 Dec 2026 07:00:00 GMT");
  // The refused texts include a validator without its closing line feed, an empty address, and an
  // extra line, even an empty one.
  for (std::string_view bad :
       {"", "\n", "https://p.test/a\n", "https://p.test/a\n\"v\"", "https://p.test/a\n\n",
        "\n\"v\"\n", "https://p.test/a\n\"v\"\nx\n", "https://p.test/a\n\"v\"\n\n"}) {
    EXPECT_FALSE(parse_partial_record(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmora::packages
