// Several threads asking for the same and for different keys at once.
#include "concurrency/single_flight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

namespace utiltest {
namespace {

using velmora::concurrency::SingleFlight;
using Value = tl::expected<int, std::string>;

// Counts events and lets a thread wait until a number of them has happened.
class Counter {
 public:
  void add() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  void wait_for(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(SingleFlight, CallersOfARunningKeyWaitForItsOneRun) {
  constexpr int kCallers = 6;
  SingleFlight<std::string, Value> flights;
  Counter runs, waiting;
  std::vector<Value> results(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      results[i] = flights.run(
          "webview",
          [&]() -> Value {
            runs.add();
            // Holds the run open until every other caller is waiting for it.
            waiting.wait_for(kCallers - 1);
            return 42;
          },
          [&] { waiting.add(); });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(runs.count(), 1);
  EXPECT_EQ(waiting.count(), kCallers - 1);
  for (const Value& result : results) EXPECT_EQ(result, Value(42));

  // A later caller gets the kept value without a run or a wait.
  const Value later = flights.run(
      "webview", [&]() -> Value { return tl::unexpected(std::string("ran again")); },
      [&] { ADD_FAILURE() << "waited for a finished run"; });
  EXPECT_EQ(later, Value(42));
}

TEST(SingleFlight, DifferentKeysRunAtTheSameTime) {
  SingleFlight<std::string, Value> flights;
  Counter started;
  // Each run waits until both have started: run one after the other, this would never end.
  auto work = [&](int value) {
    return [&, value]() -> Value {
      started.add();
      started.wait_for(2);
      return value;
    };
  };
  Value library, webview;
  std::thread first([&] { library = flights.run("trichrome", work(1)); });
  std::thread second([&] { webview = flights.run("webview", work(2)); });
  first.join();
  second.join();
  EXPECT_EQ(library, Value(1));
  EXPECT_EQ(webview, Value(2));
}

TEST(SingleFlight, AFailureReachesItsWaitersAndTheNextCallerTriesAgain) {
  SingleFlight<int, Value> flights;
  Counter running, waiting;
  std::thread failing([&] {
    const Value failed = flights.run(7, [&]() -> Value {
      running.add();
      waiting.wait_for(1);
      return tl::unexpected(std::string("server gone"));
    });
    EXPECT_EQ(failed, Value(tl::unexpected(std::string("server gone"))));
  });
  running.wait_for(1);
  Value waited;
  std::thread waiter([&] {
    waited = flights.run(
        7, [&]() -> Value { return 0; }, [&] { waiting.add(); });
  });
  failing.join();
  waiter.join();
  EXPECT_EQ(waited, Value(tl::unexpected(std::string("server gone"))));

  int runs = 0;
  const Value retried = flights.run(7, [&]() -> Value {
    ++runs;
    return 5;
  });
  EXPECT_EQ(retried, Value(5));
  EXPECT_EQ(runs, 1);
}

// A run that throws: its caller and every waiter get the exception, none is left blocked, and
// the next caller runs the work again.
TEST(SingleFlight, AThrowingRunReachesEveryWaiterAndTheNextCallerTriesAgain) {
  constexpr int kWaiters = 3;
  // Left alive if a waiter never returns, so that its thread does not outlive what it waits on.
  auto* flights = new SingleFlight<std::string, Value>();
  Counter running, waiting;
  // What one caller saw: the exception it caught, or none when the call returned. Its text is
  // read only once every caller is done: the callers share one exception object, whose
  // reference count lives in the (uninstrumented) C++ runtime, so a read beside another
  // thread's last release looks like a race to ThreadSanitizer.
  std::vector<std::promise<std::exception_ptr>> caught(kWaiters + 1);
  std::vector<std::future<std::exception_ptr>> outcomes;
  for (auto& promise : caught) outcomes.push_back(promise.get_future());
  const auto call = [&](int caller) {
    std::thread([&, caller, flights] {
      try {
        flights->run(
            "trichrome",
            [&]() -> Value {
              running.add();
              waiting.wait_for(kWaiters);
              throw std::runtime_error("disk full");
            },
            [&] { waiting.add(); });
        caught[caller].set_value(nullptr);
      } catch (const std::runtime_error&) {
        caught[caller].set_value(std::current_exception());
      }
    }).detach();
  };
  call(0);
  running.wait_for(1);
  for (int caller = 1; caller <= kWaiters; ++caller) call(caller);
  std::vector<std::exception_ptr> seen;
  for (int caller = 0; caller <= kWaiters; ++caller) {
    // Generous: only a caller left blocked takes this long.
    ASSERT_EQ(outcomes[caller].wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "caller " << caller << " still blocked";
    seen.push_back(outcomes[caller].get());
  }
  for (std::size_t caller = 0; caller < seen.size(); ++caller) {
    ASSERT_NE(seen[caller], nullptr) << "caller " << caller << " returned";
    try {
      std::rethrow_exception(seen[caller]);
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "disk full") << "caller " << caller;
    }
  }
  EXPECT_EQ(flights->run("trichrome", []() -> Value { return 9; }), Value(9));
  delete flights;
}

TEST(SingleFlight, WithoutKeepingAValueOnlyItsWaitersShareIt) {
  SingleFlight<std::string, Value> flights(false);
  Counter running, waiting;
  Value waited;
  std::thread first([&] {
    const Value value = flights.run("manifest", [&]() -> Value {
      running.add();
      waiting.wait_for(1);
      return 1;
    });
    EXPECT_EQ(value, Value(1));
  });
  running.wait_for(1);
  std::thread second([&] {
    waited = flights.run(
        "manifest", [&]() -> Value { return 2; }, [&] { waiting.add(); });
  });
  first.join();
  second.join();
  EXPECT_EQ(waited, Value(1));
  // The run has ended, so the next call asks again.
  EXPECT_EQ(flights.run("manifest", [&]() -> Value { return 3; }), Value(3));
}

// A station runs for weeks and sees many published versions: only the newest values stay, and
// an old one dropped is simply fetched again when someone still asks for it.
TEST(SingleFlight, KeepsAtMostTheNewestValues) {
  SingleFlight<std::string, Value> flights(true, 2);
  int runs = 0;
  const auto fetch = [&](const std::string& key) {
    return flights.run(key, [&]() -> Value { return ++runs; });
  };
  EXPECT_EQ(fetch("v1"), Value(1));
  EXPECT_EQ(fetch("v2"), Value(2));
  EXPECT_EQ(fetch("v1"), Value(1));  // kept
  EXPECT_EQ(fetch("v3"), Value(3));  // drops v1, the oldest
  EXPECT_EQ(fetch("v2"), Value(2));
  EXPECT_EQ(fetch("v3"), Value(3));
  EXPECT_EQ(fetch("v1"), Value(4));  // run again
  EXPECT_EQ(runs, 4);
}

}  // namespace
}  // namespace utiltest
