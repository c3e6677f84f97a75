// Displays reached over the network: the ADB server's "host:connect:" and "host:disconnect:"
// requests. The server carries out the connection itself; its reply is text only, so whether a
// display was reached is known only from that text.
#pragma once

#include <string>
#include <string_view>

#include "adb/adb_error.h"
#include "adb/device_handle.h"

namespace velmora::adb {

enum class ConnectOutcome {
  Connected,         // the server reached the display now
  AlreadyConnected,  // the server had it before this request (this run did not connect it)
  Failed,            // any other reply: the server's text says why
};

// The server's reply to "host:connect:", judged.
struct ConnectReply {
  ConnectOutcome outcome = ConnectOutcome::Failed;
  // The reply as the server wrote it, made safe to show: invalid UTF-8 replaced, blanks at both
  // ends removed, control characters, quotes and backslashes escaped as debug_quote writes them.
  std::string text;
  // Connected and AlreadyConnected: the serial the server lists the display under (the text
  // after "connected to "); empty for Failed.
  std::string serial;
  bool operator==(const ConnectReply&) const = default;
};

// Judges a "host:connect:" reply: "connected to SERIAL", "already connected to SERIAL", or a
// failure for anything else ("failed to connect to ...", "failed to authenticate to ...", an
// empty reply). Pure, linear in the reply.
ConnectReply judge_connect_reply(std::string_view reply);

// Asks the server at `server` to connect to `address` ("HOST:PORT", an IPv6 host in brackets)
// and returns its judged reply: a display the server could not reach is a reply with outcome
// Failed, not an error. Connecting to the server waits at most its server limit, the reply at
// most the network_connect limit (TimedOut "the ADB server did not finish connecting to ADDRESS
// within ..."). Fails also with the connection's system error, the server's FAIL text, Protocol
// for a malformed reply, or Local for an empty address or one with a blank, control character
// or '#' in it. Starts no server.
AdbResult<ConnectReply> connect_network_display(const ServerAddress& server,
                                                std::string_view address);

// Asks the server to drop the network display at `address` and returns its text
// ("disconnected ..."). A display the server does not hold is its FAIL text ("no such device
// ..."), RequestFailed. An address the connect request would refuse is Local, the empty one
// above all: to the server an empty address means every network display.
AdbResult<std::string> disconnect_network_display(const ServerAddress& server,
                                                  std::string_view address);

}  // namespace velmora::adb
