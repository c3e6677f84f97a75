#include "record/utc_time.h"

#include <gtest/gtest.h>

namespace velmora::record {
namespace {

TEST(UtcTime, WrittenAsIso8601AndReadBack) {
  const struct {
    std::uint64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1797412345, "2026-12-16T09:12:25Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iso8601_utc(c.seconds), c.text);
    EXPECT_EQ(parse_iso8601_utc(c.text), c.seconds) << c.text;
  }
}

TEST(UtcTime, OnlyTheWrittenFormIsRead) {
  for (const char* text :
       {"", "2026-12-16T09:12:25", "2026-12-16 09:12:25Z", "2026-12-16T09:12:25.5Z",
        "2026-12-16T09:12:25+00:00", "2026-12-16t09:12:25z", "1969-12-31T23:59:59Z",
        "2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-00-01T00:00:00Z",
        "2026-12-00T00:00:00Z", "2026-12-16T24:00:00Z", "2026-12-16T09:60:00Z",
        "2026-12-16T09:12:60Z", "2O26-12-16T09:12:25Z", "+026-12-16T09:12:25Z",
        " 2026-12-16T09:12:25Z"}) {
    EXPECT_EQ(parse_iso8601_utc(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace velmora::record
