// Interactive prompts on standard error (a yes/no question may go to standard output): yes/no
// questions, menus, text and hidden entries, and the "error: " line under a prompt. Each prompt
// leaves exactly one line behind once answered. The text passed in is the whole prompt text: the
// caller puts the glyph and its blank in front.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/console.h"

namespace velmora::term {

// Why a prompt could not be shown or answered: "not a terminal" when standard error or standard
// input is not an interactive console, "interrupted" when Ctrl-C did not end the process, or the
// console's read failure.
struct PromptError {
  std::string message;
};

template <class T>
using PromptResult = tl::expected<T, PromptError>;

// What a hidden entry's line shows in place of the answer.
inline constexpr std::string_view kHiddenAnswer = "[hidden]";

// Returns an error message for an unacceptable answer, nullopt to accept it.
using Validator = std::function<std::optional<std::string>(std::string_view answer)>;

// Asks "text [Y/n] " (or "[y/N] "): y/Y is yes, n/N is no, Enter takes the default, any other
// key is ignored; no Enter is needed. Leaves "text yes" or "text no". Drawn on `stream` (the
// connection stage asks on standard output; "not a terminal" then refers to that stream).
PromptResult<bool> ask_yes_no(std::string_view text, bool default_yes,
                              platform::Stream stream = platform::Stream::Err);

// Shows "text:" and one line per item ("> " before the highlighted one, two blanks before the
// others), the first highlighted. Up, Shift-Tab and k move up, Down, Tab and j move down, both
// wrapping around; Enter or Space chooses; everything else (Escape and q included) is ignored.
// Leaves "text: item" and returns the chosen item's index. Fails when `items` is empty.
PromptResult<std::size_t> ask_menu(std::string_view text, std::span<const std::string> items);

// Asks "text: " or, with a default, "text [default]: " and edits a line (characters, Backspace,
// Delete, Left, Right, Home, End). Enter on an empty line takes the default, or is ignored when
// there is none. When `validate` returns a message, "error: <message>" is shown above a fresh
// prompt and the question is asked again (the default is validated too). Leaves "text: answer".
PromptResult<std::string> ask_text(std::string_view text, std::optional<std::string> default_answer,
                                   Validator validate = {});

// Asks "text: " without echoing what is typed (Backspace still edits); an empty entry is not
// accepted. Leaves "text: [hidden]".
PromptResult<std::string> ask_hidden(std::string_view text);

// Writes "error: " and the message, and a line break, on standard error.
void show_error(std::string_view message);

// Writes the line an answered prompt leaves, "text: answer", on standard error (for callers that
// erase several prompts and put back one line in their place).
void show_answer(std::string_view text, std::string_view answer);

// Erases the `count` lines above the cursor on `stream` (cursor up, each line cleared) and leaves
// the cursor at the start of the first of them. Writes nothing when cursor movement is off for
// `stream` (not a terminal, or TERM=dumb).
void erase_lines(platform::Stream stream, std::size_t count);

}  // namespace velmora::term
