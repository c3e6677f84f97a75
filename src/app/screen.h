// What the runs print around the displays' work: the banner, the information lines, the test
// build notice, the final report and the wait for Enter.
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"
#include "platform/console.h"

namespace velmora::app {

// The title box: an empty line, the 102-column box with the title centred, an empty line.
std::string title_box(std::string_view title, bool colors);

// One information line: the marker, a blank, the text in the information style, a line break.
std::string info_line(std::string_view text, bool colors, bool emoji);

// The final report for the outcome of the stages, starting with its empty line: "RUN completed
// successfully!" or "RUN failed:" and the message, RUN naming the kind of run.
std::string final_report(const Result<void>& outcome, bool colors, bool emoji,
                         std::string_view run = "Installation");

// Prints the title box on standard output.
void print_title(std::string_view title);
// Prints one information line on standard output.
void print_info(std::string_view text);
// Prints final_report on standard output, styled as standard output allows.
void print_final_report(const Result<void>& outcome, std::string_view run = "Installation");
// Prints the failure heading and `reason` (already fit to show) on standard output: the end of a
// run whose answers do not fit the display.
void print_refusal(std::string_view reason);
// Prints "Press Enter to exit..." and waits for one line (or the end) of standard input.
void wait_for_enter();
// Says on standard error that this build carries a stand-in for the ADB tools; nothing for a
// release build.
void print_test_build_notice();
// Says on `stream` (standard error unless a run of several displays), on a line of its own, that
// APK signers are not pinned and how to pin them; a run says it once (after its banner, or at the
// start of --save-packages).
void print_unpinned_signers_notice(platform::Stream stream = platform::Stream::Err);

}  // namespace velmora::app
