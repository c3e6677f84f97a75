// Judging the server's connect replies, and the requests on the wire against a scripted peer on
// 127.0.0.1 that plays the ADB server (a silent one, one that refuses, one that answers).
#include "adb/network_connect.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <functional>
#include <thread>

#include "adb/protocol.h"

namespace adbtest {
namespace {

using namespace velmora;
using adb::ConnectOutcome;
using asio::ip::tcp;

TEST(ConnectReply, JudgedFromTheTextOnly) {
  struct Case {
    std::string reply;
    ConnectOutcome outcome;
    std::string text, serial;
  };
  const Case cases[] = {
      {"connected to 10.0.0.5:5555", ConnectOutcome::Connected, "connected to 10.0.0.5:5555",
       "10.0.0.5:5555"},
      {"connected to [::1]:5555\n", ConnectOutcome::Connected, "connected to [::1]:5555",
       "[::1]:5555"},
      {"already connected to 127.0.0.1:41183", ConnectOutcome::AlreadyConnected,
       "already connected to 127.0.0.1:41183", "127.0.0.1:41183"},
      {"failed to connect to '127.0.0.1:1': Connection refused", ConnectOutcome::Failed,
       "failed to connect to '127.0.0.1:1': Connection refused", ""},
      {"failed to authenticate to 10.0.0.5:5555", ConnectOutcome::Failed,
       "failed to authenticate to 10.0.0.5:5555", ""},
      // Nothing to select: not a success, whatever the words.
      {"connected to ", ConnectOutcome::Failed, "connected to", ""},
      {"", ConnectOutcome::Failed, "", ""},
      {"Connected to 10.0.0.5:5555", ConnectOutcome::Failed, "Connected to 10.0.0.5:5555", ""},
      // A peer's bytes are data: escaped, never passed on raw.
      {"connected to x\x1b[2J", ConnectOutcome::Connected, "connected to x\\u{1b}[2J",
       "x\\u{1b}[2J"},
      {"failed \"\xff\"\r\nsecond line", ConnectOutcome::Failed,
       "failed \\\"\xEF\xBF\xBD\\\"\\r\\nsecond line", ""},
  };
  for (const Case& c : cases) {
    const adb::ConnectReply judged = adb::judge_connect_reply(c.reply);
    EXPECT_EQ(judged.outcome, c.outcome) << c.reply;
    EXPECT_EQ(judged.text, c.text) << c.reply;
    EXPECT_EQ(judged.serial, c.serial) << c.reply;
  }
}

// One connection played by `script`, which gets the request text and the socket.
class OneShotServer {
 public:
  using Script = std::function<void(const std::string& request, tcp::socket&)>;
  explicit OneShotServer(Script script)
      : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, script = std::move(script)] {
      tcp::socket socket(context_);
      asio::error_code code;
      acceptor_.accept(socket, code);
      if (code) return;
      try {
        char digits[4];
        asio::read(socket, asio::buffer(digits));
        std::string request(*adb::protocol::decode_length(std::string_view(digits, 4)), '\0');
        asio::read(socket, asio::buffer(request));
        request_ = request;
        script(request, socket);
      } catch (const std::exception&) {
        // The client gave up first; that is what the silent script waits for.
      }
    });
  }
  ~OneShotServer() { thread_.join(); }

  adb::ServerAddress address() const {
    adb::ServerAddress address{"127.0.0.1", acceptor_.local_endpoint().port()};
    address.limits.server = std::chrono::milliseconds(2000);
    address.limits.network_connect = std::chrono::milliseconds(300);
    return address;
  }
  // The request received; read after the client call returned.
  const std::string& request() const { return request_; }

 private:
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::string request_;
  std::thread thread_;
};

std::string okay_with(std::string_view text) {
  return "OKAY" + adb::protocol::encode_length(text.size()) + std::string(text);
}

TEST(NetworkConnect, RequestOnTheWireAndTheJudgedReply) {
  OneShotServer server([](const std::string&, tcp::socket& s) {
    asio::write(s, asio::buffer(okay_with("connected to [fd00::7]:5555")));
  });
  const auto reply = adb::connect_network_display(server.address(), "[fd00::7]:5555");
  ASSERT_TRUE(reply) << reply.error().diagnostic();
  EXPECT_EQ(server.request(), "host:connect:[fd00::7]:5555");
  EXPECT_EQ(reply->outcome, ConnectOutcome::Connected);
  EXPECT_EQ(reply->serial, "[fd00::7]:5555");
}

TEST(NetworkConnect, ServerStillConnectingIsGivenUpAfterTheLimit) {
  OneShotServer server([](const std::string&, tcp::socket& s) {
    // OKAY at once, as the server does, then nothing while it tries the address.
    asio::write(s, asio::buffer(std::string("OKAY")));
    char byte;
    asio::error_code ignored;
    asio::read(s, asio::buffer(&byte, 1), ignored);  // until the client closes
  });
  const auto reply = adb::connect_network_display(server.address(), "10.9.9.9:5555");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, adb::AdbError::Kind::TimedOut);
  EXPECT_EQ(reply.error().message(),
            "the ADB server did not finish connecting to 10.9.9.9:5555 within 300 ms");
}

TEST(NetworkConnect, DisconnectRefusalCarriesTheServersText) {
  OneShotServer server([](const std::string&, tcp::socket& s) {
    const std::string text = "no such device '10.0.0.5:5555'";
    asio::write(s, asio::buffer("FAIL" + adb::protocol::encode_length(text.size()) + text));
  });
  const auto reply = adb::disconnect_network_display(server.address(), "10.0.0.5:5555");
  ASSERT_FALSE(reply);
  EXPECT_EQ(server.request(), "host:disconnect:10.0.0.5:5555");
  EXPECT_EQ(reply.error().kind, adb::AdbError::Kind::RequestFailed);
  EXPECT_EQ(reply.error().message(), "ADB request failed - no such device '10.0.0.5:5555'");
}

TEST(NetworkConnect, AddressesThatCouldMeanMoreAreRefusedBeforeAnyRequest) {
  // Port 1: nothing listens, so a request sent would fail differently.
  const adb::ServerAddress nowhere{"127.0.0.1", 1};
  for (const std::string address : {"", "a b:5555", "a\n:5555", "a#:5555"}) {
    const auto connect = adb::connect_network_display(nowhere, address);
    ASSERT_FALSE(connect) << address;
    EXPECT_EQ(connect.error().kind, adb::AdbError::Kind::Local) << address;
    // An empty disconnect would drop every network display the server holds.
    const auto disconnect = adb::disconnect_network_display(nowhere, address);
    ASSERT_FALSE(disconnect) << address;
    EXPECT_EQ(disconnect.error().kind, adb::AdbError::Kind::Local) << address;
  }
}

}  // namespace
}  // namespace adbtest
