#include "app/network_session.h"

#include <chrono>

#include "adb/device_ready.h"
#include "platform/console.h"

namespace velmora::app {
namespace {

using platform::Stream;

std::vector<std::string> texts(const std::vector<args::NetworkAddress>& addresses) {
  std::vector<std::string> out;
  out.reserve(addresses.size());
  for (const auto& address : addresses) out.push_back(address.text());
  return out;
}

}  // namespace

NetworkSession::NetworkSession(adb::ServerAddress server,
                               const std::vector<args::NetworkAddress>& addresses)
    : displays_(std::move(server)), addresses_(texts(addresses)) {
  // The server lists a display under the address it was asked for; one that a station's retry
  // reaches later is known by that before any reply says so.
  for (const auto& address : addresses_) serial_addresses_[address] = address;
}

NetworkSession::~NetworkSession() {
  finish();
}

std::vector<device::AddressAttempt> NetworkSession::connect() {
  auto attempts = displays_.connect(addresses_);
  std::string lines;
  for (const auto& attempt : attempts) lines += device::describe_attempt(attempt) + "\n";
  platform::write(Stream::Out, lines);

  std::vector<std::string> reached;
  {
    std::lock_guard lock(mutex_);
    for (const auto& attempt : attempts) {
      if (!attempt.reached()) {
        any_failed_ = true;
        continue;
      }
      serial_addresses_[attempt.reply->serial] = attempt.address;
      reached.push_back(attempt.reply->serial);
    }
  }
  // A display that stays unauthorized or offline is not waited for beyond the limit: the device
  // selection then names its state.
  const auto deadline = std::chrono::steady_clock::now() + kNetworkReadyLimit;
  for (const auto& serial : reached) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    (void)adb::wait_until_ready(displays_.server(), serial, left);
  }
  return attempts;
}

bool NetworkSession::any_failed() const {
  std::lock_guard lock(mutex_);
  return any_failed_;
}

std::map<std::string, std::string> NetworkSession::serial_addresses() const {
  std::lock_guard lock(mutex_);
  return serial_addresses_;
}

void NetworkSession::finish() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
  }
  std::string lines;
  for (const auto& line : displays_.disconnect_ours()) lines += line + "\n";
  if (!lines.empty()) platform::write(Stream::Out, lines);
}

}  // namespace velmora::app
