// Held progress shown late: what a sink receives once attached is what it would have received
// from the start, and it follows the held lines and bars from there.
#include "term/held_progress.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora::term {
namespace {

using Calls = std::vector<std::string>;

// A sink that writes down every call made on what it hands out.
class RecordingSink final : public ProgressSink {
 public:
  std::unique_ptr<SpinnerLine> spinner_line(std::string prefix) override {
    calls.push_back("line " + prefix);
    return std::make_unique<Line>(calls);
  }
  std::unique_ptr<ByteBar> byte_bar(std::uint64_t length) override {
    calls.push_back("bar " + std::to_string(length));
    return std::make_unique<Bar>(calls);
  }

  Calls calls;

 private:
  struct Line final : SpinnerLine {
    explicit Line(Calls& calls) : calls(calls) {}
    void set_message(std::string_view m) override { calls.push_back("message " + std::string(m)); }
    void finish_with_message(std::string_view m) override {
      calls.push_back("finish " + std::string(m));
      finished = true;
    }
    void abandon_with_message(std::string_view m) override {
      calls.push_back("abandon " + std::string(m));
      finished = true;
    }
    void finish_and_clear() override {
      calls.push_back("clear");
      finished = true;
    }
    bool is_finished() const override { return finished; }
    Calls& calls;
    bool finished = false;
  };
  struct Bar final : ByteBar {
    explicit Bar(Calls& calls) : calls(calls) {}
    void set_length(std::uint64_t n) override { calls.push_back("length " + std::to_string(n)); }
    void set_unknown_length() override { calls.push_back("unknown length"); }
    void inc(std::uint64_t n) override {
      calls.push_back("inc " + std::to_string(n));
      done += n;
    }
    std::uint64_t position() const override { return done; }
    void finish_and_clear() override { calls.push_back("clear"); }
    void abandon() override { calls.push_back("abandon"); }
    bool is_finished() const override { return false; }
    Calls& calls;
    std::uint64_t done = 0;
  };
};

TEST(HeldProgress, AnAttachedSinkGetsWhatWasHeldThenFollows) {
  struct Case {
    const char* name;
    std::function<void(HeldProgress&, const std::function<void()>& attach)> work;
    Calls shown;
  };
  const Case cases[] = {
      {"a download that failed before it was needed: its bar stays where it stopped",
       [](HeldProgress& held, const std::function<void()>& attach) {
         auto bar = held.byte_bar(1);
         bar->set_length(100);
         bar->inc(30);
         bar->inc(10);
         bar->abandon();
         bar->inc(5);  // after the end: not shown
         attach();
       },
       {"bar 1", "length 100", "inc 40", "abandon"}},
      {"a download under way: the bar shows what has come, then moves on",
       [](HeldProgress& held, const std::function<void()>& attach) {
         auto bar = held.byte_bar(1);
         bar->set_unknown_length();
         bar->inc(7);
         attach();
         bar->inc(3);
         bar->finish_and_clear();
         EXPECT_EQ(bar->position(), 10u);
       },
       {"bar 1", "unknown length", "inc 7", "inc 3", "clear"}},
      {"a bar that never moved draws as it would have: nothing but its end",
       [](HeldProgress& held, const std::function<void()>& attach) {
         auto bar = held.byte_bar(1);
         bar->finish_and_clear();
         attach();
       },
       {"bar 1", "clear"}},
      {"lines keep their order and final text; one made later goes straight to the sink",
       [](HeldProgress& held, const std::function<void()>& attach) {
         auto first = held.spinner_line("A");
         first->set_message("checking");
         first->finish_with_message("kept file damaged");
         auto second = held.spinner_line("B");
         second->set_message("working");
         attach();
         second->abandon_with_message("failed");
         second->set_message("too late");
         auto third = held.spinner_line("C");
         third->finish_and_clear();
       },
       {"line A", "message kept file damaged", "finish kept file damaged", "line B",
        "message working", "abandon failed", "line C", "clear"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    HeldProgress held;
    c.work(held, [&] {
      EXPECT_TRUE(sink.calls.empty());
      held.attach(sink);
      held.attach(sink);  // a second attach shows nothing twice
    });
    EXPECT_EQ(sink.calls, c.shown);
  }
}

}  // namespace
}  // namespace velmora::term
