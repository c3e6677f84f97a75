// The terminal type a host's terminals declare, as far as colour decisions read it.
#pragma once

namespace velmora::platform {

// False when the declared terminal type rules colours out: TERM=dumb on every host, and on POSIX
// also an unset TERM (a terminal that names no type); Windows consoles set no TERM and take
// colours. Reads the environment at each call.
bool terminal_type_takes_colors();

}  // namespace velmora::platform
