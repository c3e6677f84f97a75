#include "record/password.h"

#include <string_view>

#include "platform/shell_word.h"
#include "platform/text.h"

namespace velmora::record {
namespace {

constexpr std::string_view kHidden = "[hidden]";

void replace_all(std::string& text, std::string_view what) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.replace(at, what.size(), kHidden);
    at += kHidden.size();
  }
}

}  // namespace

std::string hide_password(std::string text, const std::optional<std::string>& password) {
  if (!password || password->empty()) return text;
  const std::string shell = platform::quote_shell_word(*password);
  for (const std::string& form : {shell, *password}) {
    const std::string quoted = platform::debug_quote(form);
    replace_all(text, std::string_view(quoted).substr(1, quoted.size() - 2));
    replace_all(text, form);
  }
  return text;
}

}  // namespace velmora::record
