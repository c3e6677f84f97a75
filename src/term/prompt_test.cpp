// Every prompt kind driven through a real terminal (tmux) by the prompt probe.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "term/line_editor.h"
#include "tmux_harness.h"

namespace velmora::term {
namespace {

using tmuxharness::Terminal;

// Puts the probe's path first and each argument after it as its own element, so text with blanks
// such as "Go on?" needs no quoting.
std::vector<std::string> probe(std::initializer_list<std::string> args) {
  std::vector<std::string> command = {PROMPT_PROBE};
  command.insert(command.end(), args);
  return command;
}

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// Each case runs in a fresh terminal. In the third, x, Escape, q and Space must all be ignored
// before Y answers; if one of them counted as Enter, the default would be taken and the final line
// would say "no" instead of "yes".
TEST(YesNo, KeysDefaultsAndAnsweredLine) {
  struct Case {
    const char* default_answer;
    std::vector<std::string> typed;  // literal text, or a key name after "key:"
    const char* hint;
    const char* answer;
  };
  const Case cases[] = {
      {"yes", {"key:Enter"}, "Go on? [Y/n]", "yes"},
      {"no", {"key:Enter"}, "Go on? [y/N]", "no"},
      {"no", {"x", "key:Escape", "q", "key:Space", "Y"}, "Go on? [y/N]", "yes"},
      {"yes", {"n"}, "Go on? [Y/n]", "no"},
      {"no", {"y"}, "Go on? [y/N]", "yes"},
      {"yes", {"N"}, "Go on? [Y/n]", "no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint + std::string(" ") + c.answer);
    Terminal term({.command = probe({"yesno", "Go on?", c.default_answer})});
    ASSERT_TRUE(term.wait_for_text(c.hint));
    for (const auto& key : c.typed) {
      // "key:Enter" is cut after its four-character prefix and pressed as the named key Enter,
      // while an entry without the prefix, such as "q", is typed as literal text.
      if (key.starts_with("key:")) {
        term.press({key.substr(4)});
      } else {
        term.type(key);
      }
    }
    EXPECT_EQ(term.wait_for_exit(), 0);
    // The exact match also proves that the hint is gone: the first line is what the prompt leaves,
    // the second is the value the probe got back.
    EXPECT_EQ(term.screen(), "Go on? " + std::string(c.answer) + "\nanswer: [" + c.answer + "]\n");
  }
}

TEST(YesNo, AskedOnStandardOutputWhenToldSo) {
  // With sh -c, the argument after the script becomes $0, which passes the probe's path without
  // pasting it into the script. Standard error is thrown away, so the question is visible only if
  // it was drawn on standard output.
  Terminal term({.command = {"sh", "-c", "\"$0\" yesno Retry? yes out 2>/dev/null", PROMPT_PROBE}});
  ASSERT_TRUE(term.wait_for_text("Retry? [Y/n]"));
  term.type("n");
  EXPECT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(term.screen(), "Retry? no\nanswer: [no]\n");
}

TEST(Menu, MovesWrapsIgnoresEscapeAndQAndChooses) {
  Terminal term({.command = probe({"menu", " Pick one", "Alpha", "Beta", "Gamma"})});
  // Gamma is the last line of the menu, so waiting for it means the lines above have been drawn
  // before the whole screen is compared.
  ASSERT_TRUE(term.wait_for_text("  Gamma"));
  EXPECT_EQ(term.screen(), " Pick one:\n> Alpha\n  Beta\n  Gamma\n");

  struct Step {
    std::string key;
    const char* highlighted;
  };
  // Starting from Alpha, Up wraps to Gamma, and Escape and q leave it there. Tab wraps to Alpha, j
  // and Down go on to Gamma, Down wraps again, k wraps back and BTab (tmux's name for Shift-Tab)
  // ends on Beta. The wait after an ignored key can succeed on the old screen, so it is the next
  // Tab landing on Alpha that exposes an unwanted move.
  const Step steps[] = {
      {"Up", "> Gamma"},   {"Escape", "> Gamma"}, {"q", "> Gamma"},
      {"Tab", "> Alpha"},  {"j", "> Beta"},       {"Down", "> Gamma"},
      {"Down", "> Alpha"}, {"k", "> Gamma"},      {"BTab", "> Beta"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    if (step.key.size() == 1) {
      term.type(step.key);
    } else {
      term.press({step.key});
    }
    ASSERT_TRUE(term.wait_for_text(step.highlighted));
    // One title and three items: a redraw that started on the wrong line would leave stale copies
    // and raise the count.
    EXPECT_EQ(term.lines().size(), 4u);
  }
  term.press({"Space"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  // The index counts from zero, so Beta, the second item, is reported as 1.
  EXPECT_EQ(term.screen(), " Pick one: Beta\nanswer: [1 Beta]\n");
}

TEST(Menu, EnterChoosesTheHighlightedItem) {
  Terminal term({.command = probe({"menu", "Mode", "Standard", "Local"})});
  ASSERT_TRUE(term.wait_for_text("  Local"));
  term.press({"Down"});
  ASSERT_TRUE(term.wait_for_text("> Local"));
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(term.screen(), "Mode: Local\nanswer: [1 Local]\n");
}

TEST(Text, LineEditingKeys) {
  Terminal term({.command = probe({"text", "Name"})});
  ASSERT_TRUE(term.wait_for_text("Name:"));
  term.type("abcd");
  // Two Lefts put the cursor between b and c, and Backspace removes b. Typing X gives "aXcd"; Home
  // and DC (the Delete key) drop the a, and End with "!" gives "Xcd!".
  term.press({"Left", "Left", "BSpace"});
  term.type("X");
  term.press({"Home", "DC", "End"});
  term.type("!");
  ASSERT_TRUE(term.wait_for_text("Name: Xcd!"));
  // The cursor ends up just before "!". The next character is two bytes long, so an editor that
  // moved or inserted by bytes would split it or misplace the cursor.
  term.press({"Left", "Left", "Right"});
  term.type("\xC3\xA9");  // é, two bytes, one character
  ASSERT_TRUE(term.wait_for_text("Name: Xcd\xC3\xA9!"));
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(term.screen(), "Name: Xcd\xC3\xA9!\nanswer: [Xcd\xC3\xA9!]\n");
}

TEST(Text, EnterOnEmptyTakesTheDefault) {
  Terminal term({.command = probe({"text", "  Enter a name for your device", "SER123"})});
  ASSERT_TRUE(term.wait_for_text("  Enter a name for your device [SER123]:"));
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(term.screen(), "  Enter a name for your device: SER123\nanswer: [SER123]\n");
}

// The name's default is the display's serial: its control sequences are shown, never run.
TEST(Text, ADefaultFromTheDisplayIsShownEscapedAndNeverInterpreted) {
  // The default holds a set-title sequence, a clear-screen sequence and U+009B, the one-character
  // form of ESC [. The literal is split before "31m" because a hex escape takes in every hex digit
  // that follows it.
  Terminal term({.command = probe({"text", "Name",
                                   "SER\x1b]0;owned\x07\x1b[2J\xc2\x9b"
                                   "31m"})});
  const std::string shown = "SER\\x1b]0;owned\\x07\\x1b[2J<U+009B>31m";
  ASSERT_TRUE(term.wait_for_text("Name [" + shown + "]:"));
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  // Had the sequence reached the terminal raw, the window title would now contain "owned".
  EXPECT_EQ(term.title().find("owned"), std::string::npos) << term.title();
  EXPECT_EQ(term.screen(), "Name: " + shown + "\nanswer: [" + shown + "]\n");
}

TEST(Text, EnterOnEmptyWithoutDefaultIsIgnored) {
  Terminal term({.command = probe({"text", "Path"})});
  ASSERT_TRUE(term.wait_for_text("Path:"));
  // If either Enter were accepted, the prompt would end with an empty answer before the path is
  // typed.
  term.press({"Enter", "Enter"});
  term.type("/tmp/a b");
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(term.screen(), "Path: /tmp/a b\nanswer: [/tmp/a b]\n");
}

TEST(Text, LongLineWrapsAndEditsInPlace) {
  Terminal term({.command = probe({"text", "Q"}), .columns = 20, .rows = 10});
  ASSERT_TRUE(term.wait_for_text("Q:"));
  const std::string typed = "0123456789abcdefghijklmnopqrstuvwxyz";  // 3 + 36 columns
  term.type(typed);
  ASSERT_TRUE(term.wait_for_text("wxyz"));
  // Home and Delete remove the 0, End and Backspace remove the z, and two Lefts put the cursor
  // between w and x, where the "-" goes. This crosses from the second row to the first and back.
  term.press({"Home", "DC", "End", "BSpace", "Left", "Left"});
  term.type("-");
  const std::string expected = "123456789abcdefghijklmnopqrstuvw-xy";
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  const std::string line = "Q: " + expected;
  const std::string answer = "answer: [" + expected + "]";
  // The screen is compared row by row at 20 columns: the prompt line has 3 + 35 = 38 characters,
  // hence rows of 20 and 18, and the answer line has 9 + 35 + 1 = 45, hence 20, 20 and 5.
  EXPECT_EQ(term.screen(), line.substr(0, 20) + "\n" + line.substr(20) + "\n" +
                               answer.substr(0, 20) + "\n" + answer.substr(20, 20) + "\n" +
                               answer.substr(40) + "\n");
}

TEST(Text, LineEndingExactlyAtTheMarginKeepsTheCursorRight) {
  Terminal term({.command = probe({"text", "Q"}), .columns = 20, .rows = 10});
  ASSERT_TRUE(term.wait_for_text("Q:"));
  // After filling a row, a terminal usually keeps the cursor on the last column until another
  // character arrives, so the editor's idea of the position can differ from the real one. The Left
  // that follows would then land one place off.
  term.type("abcdefghijklmnopq");  // "Q: " + 17 = 20 columns
  ASSERT_TRUE(term.wait_for_text("Q: abcdefghijklmnopq"));
  term.press({"Left"});
  term.type("-");
  term.press({"End"});
  term.type("+");
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  // "-" went in before q and "+" after it, making 22 columns: 20 on the first row, then "q+".
  EXPECT_EQ(term.screen(), "Q: abcdefghijklmnop-\nq+\nanswer: [abcdefghijk\nlmnop-q+]\n");
}

TEST(Text, ValidationMessageUnderThePromptUntilAccepted) {
  Terminal term({.command = probe({"number", "Minutes"})});
  ASSERT_TRUE(term.wait_for_text("Minutes [5]:"));
  term.type("256");
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("error: too large"));
  // Comparing the whole screen shows that the rejected "256" was erased along with its prompt. The
  // later check for "invalid digit" likewise shows that a new message replaces the old one instead
  // of stacking.
  EXPECT_EQ(term.screen(), "error: too large\nMinutes [5]:\n");
  term.type("-1");
  term.press({"Enter"});
  ASSERT_TRUE(term.wait_for_text("error: invalid digit"));
  EXPECT_EQ(term.screen(), "error: invalid digit\nMinutes [5]:\n");
  // Enter on the empty line takes the default 5, which passes validation, and the error line above
  // must vanish with the prompt.
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(term.screen(), "Minutes: 5\nanswer: [5]\n");
}

TEST(Hidden, NothingEchoedEmptyRefusedHiddenMarkerLeft) {
  Terminal term({.command = probe({"hidden", "Enter Hotspot password"})});
  // Recording may start only once the prompt is on the screen; otherwise its first drawing would
  // be part of the output compared below.
  ASSERT_TRUE(term.wait_for_text("Enter Hotspot password:"));
  // Everything written while the keys are taken is recorded, so nothing that shows or moves can
  // slip by between two looks at the screen.
  term.record_output();
  // The first Enter meets an empty entry and must not end the prompt. Backspace then removes the
  // final w and W replaces it, so the probe reports "s3cret pW".
  term.press({"Enter"});
  term.type("s3cret pw");
  term.press({"BSpace"});
  term.type("W");
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  const auto written = term.recorded_output();
  ASSERT_TRUE(written);
  // Nothing typed shows, and the cursor stays right after the prompt: the only thing written
  // before the answered line is the return to the prompt's start that it is drawn over.
  const auto answered = written->find("Enter Hotspot password: [hidden]");
  ASSERT_NE(answered, std::string::npos) << *written;
  // Carriage return, then erase to the end of the screen. An echoed character, a mask or a cursor
  // move would add bytes before the answered line and break the match.
  EXPECT_EQ(written->substr(0, answered), "\r\x1b[J") << *written;
  EXPECT_EQ(term.screen(), "Enter Hotspot password: [hidden]\nanswer: [s3cret pW]\n");
}

TEST(Text, LongPasteIsDrawnOncePerBatchNotOncePerKey) {
  Terminal term({.command = probe({"text", "Name"})});
  ASSERT_TRUE(term.wait_for_text("Name:"));
  std::string pasted;
  // Cycling through the alphabet makes lost or reordered characters show up in the comparison.
  for (int i = 0; i < 10000; ++i) pasted += static_cast<char>('a' + i % 26);
  term.record_output();
  term.paste(pasted);
  term.press({"Enter"});
  EXPECT_EQ(term.wait_for_exit(), 0);
  const auto written = term.recorded_output();
  ASSERT_TRUE(written);
  // Redrawing the growing line for every key wrote about 50 MB for this paste; a drawing per
  // batch keeps the output within a small multiple of the text.
  EXPECT_LT(written->size(), 20 * pasted.size());
  // The long answer comes back as many rows, so the line breaks are removed to let it be found as
  // one string.
  std::string joined = term.screen();
  std::erase(joined, '\n');
  // The line stops at its bound; what was pasted up to it arrives whole and in order.
  EXPECT_TRUE(contains(joined, "answer: [" + pasted.substr(0, kMaxLineChars) + "]")) << joined;
}

TEST(Prompts, FailWithNotATerminalWhenStandardErrorIsAFile) {
  const std::vector<std::vector<std::string>> commands = {
      probe({"yesno", "Q", "yes"}), probe({"menu", "M", "a", "b"}), probe({"text", "T", "d"}),
      probe({"hidden", "H"})};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[1]);
    // The empty error output shows that the prompt failed before drawing anything; the failure
    // line and status 3 come from the probe itself.
    const auto run = tmuxharness::run_plain(command, {}, "y\n");
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(run.out, "prompt failed: not a terminal\n");
    EXPECT_EQ(run.err, "");
  }
  // Standard input a terminal, standard error a file.
  Terminal term({.command = {"sh", "-c", "\"$0\" yesno Q yes 2>/dev/null", PROMPT_PROBE}});
  EXPECT_EQ(term.wait_for_exit(), 3);
  EXPECT_EQ(term.screen(), "prompt failed: not a terminal\n");
}

TEST(Prompts, CtrlCRestoresTheTerminalAndEndsBySigint) {
  // The shell outlives the probe and reports how it ended: 128 plus the signal number, so 130 for
  // SIGINT (2). stty then prints the modes the probe left behind, with a "-" before those that are
  // off.
  Terminal term(
      {.command = {"sh", "-c", "\"$0\" text Name; echo status=$?; stty -a", PROMPT_PROBE}});
  ASSERT_TRUE(term.wait_for_text("Name:"));
  term.type("abc");
  term.press({"C-c"});
  ASSERT_TRUE(term.wait_for_text("status=130"));
  // This also matches "-icanon", so it only waits for stty's output; the checks below decide
  // whether the mode is on.
  ASSERT_TRUE(term.wait_for_text("icanon"));
  const std::string screen = term.screen();
  EXPECT_FALSE(contains(screen, "-icanon")) << screen;
  // The trailing blank keeps settings such as "-echonl" or "-echoprt", which may rightly be off,
  // from matching.
  EXPECT_FALSE(contains(screen, "-echo ")) << screen;
  EXPECT_FALSE(contains(screen, "-isig")) << screen;
}

TEST(Prompts, TerminationSignalRestoresTheTerminal) {
  Terminal term(
      {.command = {"sh", "-c", "\"$0\" menu Pick a b; echo status=$?; stty -a", PROMPT_PROBE}});
  ASSERT_TRUE(term.wait_for_text("  b"));
  // The signal goes to the probe alone, so the surrounding shell lives on to print 143 (128 + 15).
  // Waiting for the last item first ensures the menu is open when it arrives.
  const auto pid = term.find_process(PROMPT_PROBE);
  ASSERT_TRUE(pid);
  kill(*pid, SIGTERM);
  ASSERT_TRUE(term.wait_for_text("status=143"));
  ASSERT_TRUE(term.wait_for_text("icanon"));
  const std::string screen = term.screen();
  EXPECT_FALSE(contains(screen, "-icanon")) << screen;
  EXPECT_FALSE(contains(screen, "-echo ")) << screen;
}

TEST(Prompts, SignalsFromOutsideShowTheCursorAndRestoreTheMode) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal_number);
    Terminal term(
        {.command = {"sh", "-c", "\"$0\" menu Pick a b; echo status=$?; stty -a", PROMPT_PROBE}});
    ASSERT_TRUE(term.wait_for_text("  b"));
    // Checked before the signal, because a visible cursor afterwards proves something only if the
    // menu had hidden it.
    EXPECT_FALSE(term.cursor_visible());
    const auto pid = term.find_process(PROMPT_PROBE);
    ASSERT_TRUE(pid);
    kill(*pid, signal_number);
    ASSERT_TRUE(term.wait_for_text("status=" + std::to_string(128 + signal_number)));
    ASSERT_TRUE(term.wait_for_text("icanon"));
    EXPECT_TRUE(term.cursor_visible());
    const std::string screen = term.screen();
    EXPECT_FALSE(contains(screen, "-icanon")) << screen;
    EXPECT_FALSE(contains(screen, "-echo ")) << screen;
    EXPECT_FALSE(contains(screen, "-isig")) << screen;
  }
}

TEST(Prompts, CtrlCInAMenuShowsTheCursor) {
  Terminal term({.command = {"sh", "-c", "\"$0\" menu Pick a b; echo status=$?", PROMPT_PROBE}});
  ASSERT_TRUE(term.wait_for_text("  b"));
  EXPECT_FALSE(term.cursor_visible());
  // Here the interrupt comes from the keyboard through the terminal, not from kill, and must still
  // bring the cursor back.
  term.press({"C-c"});
  ASSERT_TRUE(term.wait_for_text("status=130"));
  EXPECT_TRUE(term.cursor_visible());
}

TEST(EraseLines, RemovesTheLinesAndContinuesWhereTheyBegan) {
  Terminal term({.command = probe({"erase", "6"})});
  EXPECT_EQ(term.wait_for_exit(), 0);
  // All six lines are gone and "after" stands where the first of them began, directly under
  // "keep".
  EXPECT_EQ(term.screen(), "keep\nafter\n");
  // Not a terminal: nothing but the plain lines.
  const auto run = tmuxharness::run_plain(probe({"erase", "2"}));
  EXPECT_EQ(run.out, "keep\ngone 0\ngone 1\nafter\n");
}

// The output is a real terminal here, so only TERM=dumb keeps the lines from being erased.
TEST(EraseLines, WritesNothingOnADumbTerminal) {
  Terminal term({.command = probe({"erase", "2"}), .env = {{"TERM", "dumb"}}});
  EXPECT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(term.screen(), "keep\ngone 0\ngone 1\nafter\n");
}

}  // namespace
}  // namespace velmora::term
