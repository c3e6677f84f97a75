/*
 * Asks the ADB server to connect a set of addresses in parallel, keeps the serials this run
 * connected, and drops just those at the end. NetworkDisplays::connect fills one attempt per
 * address, and disconnect_ours empties the shared list that connect adds to. Reconnector runs its
 * own thread, which reads the device list, passes the unlisted addresses back through connect and
 * reports what changed. Each class has its own mutex, held for its bookkeeping and not during
 * server requests.
 */
#include "device/network_displays.h"

#include <algorithm>
#include <atomic>

#include "adb/connection.h"
#include "term/device_rows.h"

namespace velmora::device {
namespace {

// The server's device list, read once.
adb::AdbResult<std::vector<adb::DeviceEntry>> list_devices(const adb::ServerAddress& server) {
  auto connection = adb::Connection::open(server);
  if (!connection) return tl::unexpected(std::move(connection.error()));
  if (auto accepted = connection->request("host:devices"); !accepted) {
    return tl::unexpected(std::move(accepted.error()));
  }
  auto list = connection->read_length_prefixed();
  if (!list) return tl::unexpected(std::move(list.error()));
  return adb::parse_device_list(*list);
}

}  // namespace

bool AddressAttempt::reached() const {
  // The reply is tested first because an attempt whose request failed holds an error and has no
  // outcome to read.
  return reply && reply->outcome != adb::ConnectOutcome::Failed;
}

std::string describe_attempt(const AddressAttempt& attempt) {
  const std::string head = attempt.address + ": ";
  if (!attempt.reply) return head + "failed: " + term::one_line(attempt.reply.error().message());
  switch (attempt.reply->outcome) {
    case adb::ConnectOutcome::Connected:
      return head + "connected";
    case adb::ConnectOutcome::AlreadyConnected:
      return head + "already connected";
    case adb::ConnectOutcome::Failed:
      break;
  }
  return head + "failed: " + attempt.reply->text;
}

std::vector<AddressAttempt> NetworkDisplays::connect(const std::vector<std::string>& addresses) {
  std::vector<AddressAttempt> attempts;
  for (const auto& address : addresses) {
    // Every slot exists before a thread starts, so the vector never moves while threads write and
    // each result stays at its address's index.
    attempts.push_back({address, tl::unexpected(adb::AdbError::local("not tried"))});
  }
  // Each request mostly waits on the server, so a few threads take the list from one counter.
  std::atomic<std::size_t> next{0};
  // next++ hands each index to exactly one thread, so the slots need no lock.
  const auto work = [&] {
    for (std::size_t i = next++; i < attempts.size(); i = next++) {
      attempts[i].reply = adb::connect_network_display(server_, attempts[i].address);
    }
  };
  std::vector<std::thread> threads;
  // The calling thread works too: 3 addresses give count 3, two new threads plus this one. An
  // empty list gives 0, and work() returns at once.
  const std::size_t count = std::min(kParallelConnects, attempts.size());
  for (std::size_t i = 1; i < count; ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();

  std::lock_guard lock(mutex_);
  for (const auto& attempt : attempts) {
    // AlreadyConnected is left out, so a display that was there before stays after the run. The
    // search keeps a serial single when a later round connects it again.
    if (attempt.reply && attempt.reply->outcome == adb::ConnectOutcome::Connected &&
        std::find(ours_.begin(), ours_.end(), attempt.reply->serial) == ours_.end()) {
      ours_.push_back(attempt.reply->serial);
    }
  }
  return attempts;
}

std::vector<std::string> NetworkDisplays::unlisted(const std::vector<std::string>& addresses,
                                                   const std::vector<adb::DeviceEntry>& entries) {
  std::set<std::string> listed;
  for (const auto& entry : entries) listed.insert(entry.serial);
  std::vector<std::string> missing;
  for (const auto& address : addresses) {
    if (!listed.contains(address)) missing.push_back(address);
  }
  return missing;
}

std::vector<std::string> NetworkDisplays::connected_by_this_run() const {
  std::lock_guard lock(mutex_);
  return ours_;
}

std::vector<std::string> NetworkDisplays::disconnect_ours() {
  std::vector<std::string> ours;
  {
    std::lock_guard lock(mutex_);
    // Taking the list in one swap lets the slow requests run unlocked, and a second call finds
    // nothing to drop.
    ours.swap(ours_);
  }
  std::vector<std::string> lines;
  for (const auto& serial : ours) {
    const auto dropped = adb::disconnect_network_display(server_, serial);
    lines.push_back(serial + ": " +
                    (dropped ? "disconnected" : term::one_line(dropped.error().message())));
  }
  return lines;
}

Reconnector::Reconnector(NetworkDisplays& displays, std::vector<std::string> addresses,
                         std::chrono::milliseconds interval, OnChange on_change)
    : displays_(displays),
      addresses_(std::move(addresses)),
      interval_(interval),
      on_change_(std::move(on_change)),
      thread_([this] { run(); }) {}

Reconnector::~Reconnector() {
  stop();
}

void Reconnector::shown(const AddressAttempt& attempt) {
  std::lock_guard lock(mutex_);
  last_line_[attempt.address] = describe_attempt(attempt);
}

void Reconnector::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The flag is set under the lock, so run() cannot miss it between its check and its wait.
  // on_change must not call stop(): the thread would join itself.
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Reconnector::run() {
  std::unique_lock lock(mutex_);
  // wait_for gives false when the interval passes, which starts a round, and true once stopping_
  // is set. The lock is released for the round because round() takes it itself.
  while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
    lock.unlock();
    round();
    lock.lock();
  }
}

void Reconnector::round() {
  // Without a list nothing is known to be missing; the next round asks again.
  const auto entries = list_devices(displays_.server());
  if (!entries) return;
  const auto missing = NetworkDisplays::unlisted(addresses_, *entries);
  if (missing.empty()) return;
  for (const AddressAttempt& attempt : displays_.connect(missing)) {
    std::string line = describe_attempt(attempt);
    // A display connected again is news every time; the same failure again is not.
    const bool connected =
        attempt.reply && attempt.reply->outcome == adb::ConnectOutcome::Connected;
    {
      std::lock_guard lock(mutex_);
      std::string& last = last_line_[attempt.address];
      if (last == line && !connected) continue;
      last = std::move(line);
    }
    // Called with the lock released, so the callback may call shown().
    if (on_change_) on_change_(attempt);
  }
}

}  // namespace velmora::device
