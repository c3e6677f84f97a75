#include "platform/ui_language_list.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

TEST(FirstUiLanguage, TakesTheFirstValidNameOfTheList) {
  using namespace std::string_view_literals;
  const wchar_t lone_surrogate[] = {0xD800, L'x', 0, L'd', L'e', 0, 0};
  struct Case {
    std::wstring_view names;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {L"fr-CH\0en-US\0\0"sv, "fr-CH"},
      {L"en-US\0\0"sv, "en-US"},
      {L"\0"sv, std::nullopt},                       // empty list
      {L""sv, std::nullopt},                         // nothing at all
      {L"\0de-DE\0\0"sv, std::nullopt},              // the empty entry closes the list
      {L"sr-Latn-RS"sv, "sr-Latn-RS"},               // final NULs missing
      {std::wstring_view(lone_surrogate, 7), "de"},  // invalid first name skipped
      {std::wstring_view(lone_surrogate, 3), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_ui_language(c.names), c.expected) << "list of " << c.names.size() << " units";
  }
}

}  // namespace
}  // namespace velmora::platform
