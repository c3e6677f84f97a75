// Test program for the prompt tests: asks one prompt (or erases lines) and prints the outcome
// on standard output.
//   prompt_probe yesno TEXT yes|no [out]   (out: asked on standard output)
//   prompt_probe menu TEXT ITEM...
//   prompt_probe text TEXT [DEFAULT]
//   prompt_probe number TEXT          (default 5, 0 to 255)
//   prompt_probe hidden TEXT
//   prompt_probe erase N              (prints "keep" and N lines on standard output, erases them)
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/text.h"
#include "term/prompt.h"

namespace {

using velmora::platform::Stream;
using velmora::platform::write;
namespace term = velmora::term;

template <class T>
int report(const term::PromptResult<T>& result, const std::string& answer) {
  if (!result) {
    write(Stream::Out, "prompt failed: " + result.error().message + "\n");
    return 3;
  }
  // Escaped, so that a test can tell what the prompt wrote from what the answer holds.
  write(Stream::Out, "answer: [" + velmora::platform::escape_for_display(answer) + "]\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return 2;
  const std::string& kind = args[0];
  const std::string& text = args[1];
  if (kind == "yesno" && args.size() >= 3) {
    const Stream stream = args.size() > 3 && args[3] == "out" ? Stream::Out : Stream::Err;
    const auto result = term::ask_yes_no(text, args[2] == "yes", stream);
    return report(result, result && *result ? "yes" : "no");
  }
  if (kind == "menu") {
    const std::vector<std::string> items(args.begin() + 2, args.end());
    const auto result = term::ask_menu(text, items);
    return report(result, result ? std::to_string(*result) + " " + items[*result] : "");
  }
  if (kind == "text") {
    std::optional<std::string> default_answer;
    if (args.size() > 2) default_answer = args[2];
    const auto result = term::ask_text(text, default_answer);
    return report(result, result.value_or(""));
  }
  if (kind == "number") {
    const auto result =
        term::ask_text(text, "5", [](std::string_view answer) -> std::optional<std::string> {
          for (const char c : answer.substr(answer.starts_with('+') ? 1 : 0)) {
            if (c < '0' || c > '9') return "invalid digit";
          }
          if (answer.empty() || answer == "+") return "invalid digit";
          if (!velmora::platform::parse_unsigned(answer, 255)) return "too large";
          return std::nullopt;
        });
    return report(result, result.value_or(""));
  }
  if (kind == "hidden") {
    const auto result = term::ask_hidden(text);
    return report(result, result.value_or(""));
  }
  if (kind == "erase") {
    const int count = std::stoi(text);
    std::string lines = "keep\n";
    for (int i = 0; i < count; ++i) lines += "gone " + std::to_string(i) + "\n";
    write(Stream::Out, lines);
    term::erase_lines(Stream::Out, static_cast<std::size_t>(count));
    write(Stream::Out, "after\n");
    return 0;
  }
  return 2;
}
