// How progress lines and byte bars appear on standard error, and whether cursor movement may be
// written to a stream.
#pragma once

#include "platform/console.h"

namespace velmora::term {

enum class ProgressMode {
  Animated,  // a terminal: drawn in place and redrawn as it changes
  Plain,     // one line each when it ends; no escape sequences, no carriage returns
  Hidden,    // not shown
};

// Asks for plain progress lines when standard error is not a terminal (an unattended run writing
// a log). Off by default, and then nothing is shown there. Set once at start, before any line.
void set_plain_progress_when_not_terminal(bool plain);

// The mode for a line or bar made now: Animated on a terminal that honours escape sequences with
// TERM other than "dumb"; Plain with TERM=dumb, or off a terminal when plain lines were asked
// for; Hidden otherwise.
ProgressMode progress_mode();

// True when `stream` is a terminal that honours escape sequences and TERM is not "dumb": cursor
// movement and line rewriting may be written to it. Decided once per stream.
bool cursor_movement_enabled(platform::Stream stream);

}  // namespace velmora::term
