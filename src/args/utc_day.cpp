#include "args/utc_day.h"

#include <chrono>

#include "platform/text.h"

namespace velmora::args {

std::optional<std::uint64_t> utc_day_start(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  const auto part = [&](std::size_t at, std::size_t size) -> std::optional<std::uint64_t> {
    const std::string_view digits = date.substr(at, size);
    if (digits.front() == '+') return std::nullopt;
    return platform::parse_unsigned(digits, 9999);
  };
  const auto year = part(0, 4);
  const auto month = part(5, 2);
  const auto day = part(8, 2);
  if (!year || !month || !day || *year < 1970) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*year)),
                                        std::chrono::month(static_cast<unsigned>(*month)),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  if (!ymd.ok()) return std::nullopt;
  const auto days = std::chrono::sys_days(ymd).time_since_epoch().count();
  return static_cast<std::uint64_t>(days) * 86400;
}

}  // namespace velmora::args
