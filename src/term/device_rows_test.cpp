#include "term/device_rows.h"

#include <gtest/gtest.h>

#include "term/style.h"

namespace velmora::term {
namespace {

using State = DeviceRow::State;

DeviceRow row(State state, std::string task = {}, std::optional<std::uint64_t> done = {},
              std::optional<std::uint64_t> total = {}) {
  return DeviceRow{"VLM01", "BDL4330QL", state, std::move(task), done, total};
}

TEST(DeviceRows, EachStateAndTheWidth) {
  const RowLayout layout{6, 10};  // "VLM01 " and "BDL4330QL "
  struct Case {
    const char* name;
    DeviceRow row;
    std::size_t width;
    const char* line;
  };
  const Case cases[] = {
      {"waiting", row(State::Waiting), 80, "VLM01   BDL4330QL   waiting"},
      {"running", row(State::Running, "Checking app version"), 80,
       "VLM01   BDL4330QL   ⠋ Checking app version"},
      {"transfer", row(State::Running, "Updating app", 420, 1000), 80,
       "VLM01   BDL4330QL   ⠋ Updating app  42%"},
      {"transfer past its total", row(State::Running, "Updating app", 1500, 1000), 80,
       "VLM01   BDL4330QL   ⠋ Updating app  100%"},
      {"empty transfer", row(State::Running, "Updating app", 0, 0), 80,
       "VLM01   BDL4330QL   ⠋ Updating app  100%"},
      {"transfer without a total", row(State::Running, "Updating app", 2048), 80,
       "VLM01   BDL4330QL   ⠋ Updating app  2.00 KiB"},
      {"the task text gives way to the percent", row(State::Running, "Updating app", 42, 100), 30,
       "VLM01   BDL4330QL   ⠋ Upd  42%"},
      {"narrower than the fields", row(State::Running, "Updating app", 42, 100), 12,
       "VLM01   BDL4"},
      {"done", row(State::Done), 80, "VLM01   BDL4330QL   done"},
      {"failed", row(State::Failed, "Updating app"), 80,
       "VLM01   BDL4330QL   failed: Updating app"},
      {"stopped", row(State::Stopped, "Updating app"), 80, "VLM01   BDL4330QL   stopped"},
      {"failed, cut", row(State::Failed, "Updating app"), 28, "VLM01   BDL4330QL   failed: "},
      {"line breaks in a text", row(State::Running, "a\nb\rc"), 80,
       "VLM01   BDL4330QL   ⠋ a\\nb\\rc"},
  };
  for (const Case& c : cases) {
    const std::string line = render_device_row(c.row, layout, "⠋", c.width, false);
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_LE(display_width(line), c.width) << c.name;
  }
}

TEST(DeviceRows, ColoursAreResetWhenCut) {
  const RowLayout layout{5, 9};
  const std::string full =
      render_device_row(row(State::Failed, "Updating app"), layout, "", 80, true);
  EXPECT_EQ(full, "VLM01  \x1b[1mBDL4330QL\x1b[0m  \x1b[31mfailed: Updating app\x1b[0m");
  const std::string cut =
      render_device_row(row(State::Failed, "Updating app"), layout, "", 22, true);
  EXPECT_EQ(cut, "VLM01  \x1b[1mBDL4330QL\x1b[0m  \x1b[31mfail\x1b[0m");
  EXPECT_EQ(display_width(cut), 22u);
}

TEST(DeviceRows, LayoutFitsTheWidestFieldsUpToACap) {
  std::vector<DeviceRow> rows = {row(State::Waiting), row(State::Waiting)};
  rows[1].serial = "127.0.0.1:40001";
  rows[1].model = "";
  EXPECT_EQ(row_layout(rows).serial_width, 15u);
  EXPECT_EQ(row_layout(rows).model_width, 9u);
  rows[0].model = std::string(40, 'M');
  EXPECT_EQ(row_layout(rows).model_width, 24u);
  EXPECT_EQ(row_layout({}).serial_width, 0u);
}

// The link column shows only where the rows name more than one link, each padded to the widest.
TEST(DeviceRows, TheLinkColumnShowsWhenTheRowsNameSeveralLinks) {
  std::vector<DeviceRow> rows = {row(State::Done), row(State::Waiting), row(State::Done)};
  for (DeviceRow& r : rows) r.link = "hub 1-1";
  EXPECT_EQ(row_layout(rows).link_width, 0u);
  EXPECT_EQ(render_device_row(rows[0], row_layout(rows), "", 80, false), "VLM01  BDL4330QL  done");
  rows[1].link = "other";
  rows[2].link = "port 1-13";
  const RowLayout layout = row_layout(rows);
  EXPECT_EQ(layout.link_width, 9u);
  EXPECT_EQ(render_device_row(rows[0], layout, "", 80, false), "VLM01  BDL4330QL  hub 1-1    done");
  EXPECT_EQ(render_device_row(rows[1], layout, "", 80, false),
            "VLM01  BDL4330QL  other      waiting");
  EXPECT_EQ(render_device_row(rows[0], layout, "", 80, true),
            "VLM01  \x1b[1mBDL4330QL\x1b[0m  \x1b[2mhub 1-1  \x1b[0m  \x1b[32mdone\x1b[0m");
}

TEST(DeviceRows, PlainLinesAndOneLineReasons) {
  EXPECT_EQ(plain_task_line("VLM01", "App updated"), "VLM01: App updated");
  EXPECT_EQ(plain_task_line("VLM01", "a\r\nb"), "VLM01: a\\r\\nb");
  EXPECT_EQ(one_line("  Device not found:\n  no device\tconnected \n"),
            "Device not found: no device connected");
  EXPECT_EQ(one_line(""), "");
}

// A display's texts never act on the terminal: C0 and C1 controls (as code points or raw bytes)
// and bidi controls show as escapes in rows, plain lines and reasons.
TEST(DeviceRows, DisplayTextIsShownNotInterpreted) {
  const std::string model =
      "BDL\x1b]0;owned\x07\xC2\x9B"
      "31m\x9B\xE2\x80\xAE";
  const std::string shown = "BDL\\x1b]0;owned\\x07<U+009B>31m\\x9b<U+202E>";
  const DeviceRow hostile{"S\xC2\x9B", model, DeviceRow::State::Running, model, {}, {}};
  const std::string line = render_device_row(hostile, row_layout({hostile}), "*", 200, false);
  EXPECT_EQ(line, "S<U+009B>  " + shown.substr(0, 24) + "  * " + shown);
  EXPECT_EQ(plain_task_line(model, model), shown + ": " + shown);
  EXPECT_EQ(one_line("left\nalone: " + model), "left alone: " + shown);
}

}  // namespace
}  // namespace velmora::term
