// Ctrl-C as a request: signals sent to this process while a watch lives.
#include "platform/interrupt.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmora::platform {
namespace {

void (*current_sigint_handler())(int) {
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  return current.sa_handler;
}

TEST(InterruptWatch, EachCtrlCCallsBackOnItsThreadAndTheOldHandlingReturns) {
  ASSERT_EQ(current_sigint_handler(), SIG_DFL);
  std::mutex mutex;
  std::condition_variable called;
  int calls = 0;
  {
    InterruptWatch watch([&] {
      std::lock_guard lock(mutex);
      ++calls;
      called.notify_all();
    });
    for (int sent = 1; sent <= 2; ++sent) {
      ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
      std::unique_lock lock(mutex);
      // Generous: only a lost signal takes this long.
      ASSERT_TRUE(called.wait_for(lock, std::chrono::seconds(20), [&] { return calls == sent; }));
    }
  }
  EXPECT_EQ(current_sigint_handler(), SIG_DFL);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace velmora::platform
