#include "adb/network_connect.h"

#include "adb/connection.h"
#include "adb/limits.h"
#include "platform/text.h"

namespace velmora::adb {
namespace {

constexpr std::string_view kConnected = "connected to ";
constexpr std::string_view kAlreadyConnected = "already connected to ";

// The text with its escapes, without debug_quote's surrounding quotes.
std::string shown(std::string_view text) {
  const std::string quoted = platform::debug_quote(text);
  return quoted.substr(1, quoted.size() - 2);
}

// Nullopt for an address the requests may carry; else why not. The address ends up inside a
// request whose framing has no escapes, so nothing there may look like more than one address.
std::optional<std::string> address_problem(std::string_view address) {
  if (address.empty()) return "empty display address";
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '#') {
      return "display address with a blank or control character: " +
             platform::debug_quote(platform::utf8_lossy(address));
    }
  }
  return std::nullopt;
}

// Sends `request`, reads OKAY and the length-prefixed text after it, waiting up to `limit` for
// the reply.
AdbResult<std::string> text_request(const ServerAddress& server, const std::string& request,
                                    std::chrono::milliseconds limit) {
  auto connection = Connection::open(server);
  if (!connection) return tl::unexpected(std::move(connection.error()));
  connection->wait_for_server(limit);
  if (auto accepted = connection->request(request); !accepted) {
    return tl::unexpected(std::move(accepted.error()));
  }
  return connection->read_length_prefixed();
}

}  // namespace

ConnectReply judge_connect_reply(std::string_view reply) {
  const std::string lossy = platform::utf8_lossy(reply);
  const std::string_view text = platform::trim(lossy);
  ConnectReply judged;
  judged.text = shown(text);
  if (text.starts_with(kAlreadyConnected)) {
    judged.outcome = ConnectOutcome::AlreadyConnected;
    judged.serial = shown(text.substr(kAlreadyConnected.size()));
  } else if (text.starts_with(kConnected)) {
    judged.outcome = ConnectOutcome::Connected;
    judged.serial = shown(text.substr(kConnected.size()));
  }
  // A reply naming no serial reached nothing the run could select.
  if (judged.serial.empty()) judged.outcome = ConnectOutcome::Failed;
  return judged;
}

AdbResult<ConnectReply> connect_network_display(const ServerAddress& server,
                                                std::string_view address) {
  if (auto problem = address_problem(address)) return tl::unexpected(AdbError::local(*problem));
  const std::string target(address);
  auto reply = text_request(server, "host:connect:" + target, server.limits.network_connect);
  if (!reply) {
    if (reply.error().kind == AdbError::Kind::TimedOut) {
      return tl::unexpected(AdbError::timed_out("the ADB server did not finish connecting to " +
                                                target + " within " +
                                                describe_duration(server.limits.network_connect)));
    }
    return tl::unexpected(std::move(reply.error()));
  }
  return judge_connect_reply(*reply);
}

AdbResult<std::string> disconnect_network_display(const ServerAddress& server,
                                                  std::string_view address) {
  if (auto problem = address_problem(address)) return tl::unexpected(AdbError::local(*problem));
  auto reply =
      text_request(server, "host:disconnect:" + std::string(address), server.limits.server);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  return shown(platform::trim(platform::utf8_lossy(*reply)));
}

}  // namespace velmora::adb
