// Test program for the progress display tests; progress goes to standard error, "end" to
// standard output.
//   progress_probe lines [plain]   finished, abandoned and cleared lines; an abandoned and a
//                                  cleared bar ("plain": plain lines off a terminal)
//   progress_probe stall           a bar at 500 B of 1000 B until a line is read from standard
//                                  input, then cleared
#include <string>
#include <vector>

#include "platform/console.h"
#include "term/progress.h"
#include "term/progress_mode.h"

namespace {

using velmora::platform::Stream;
using velmora::platform::write;
namespace term = velmora::term;

void lines() {
  term::ProgressSink& sink = term::console_progress();
  {
    auto line = sink.spinner_line("*");
    line->set_message("Working on it");
    line->finish_with_message("Done working");
  }
  {
    auto line = sink.spinner_line("!");
    line->set_message("Third");
    line->abandon_with_message("It broke");
  }
  {
    auto line = sink.spinner_line("?");
    line->set_message("Waiting");
    line->finish_and_clear();
  }
  {
    auto bar = sink.byte_bar(1);
    bar->set_length(1 << 20);
    bar->inc(1 << 19);
    bar->abandon();
  }
  {
    auto bar = sink.byte_bar(1);
    bar->set_unknown_length();
    bar->inc(2048);
    bar->finish_and_clear();
  }
}

void stall() {
  auto bar = term::console_progress().byte_bar(1);
  bar->set_length(1000);
  bar->inc(500);
  velmora::platform::read_stdin_line();
  bar->finish_and_clear();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 2;
  if (args.size() > 1 && args[1] == "plain") term::set_plain_progress_when_not_terminal(true);
  if (args[0] == "lines") {
    lines();
  } else if (args[0] == "stall") {
    stall();
  } else {
    return 2;
  }
  write(Stream::Out, "end\n");
  return 0;
}
