// The summary of a several-display run: one line per display with how it ended, the counts, and
// a display's own texts shown, never interpreted.
#include "fleet/summary.h"

#include <gtest/gtest.h>

namespace velmora::fleet {
namespace {

using Kind = DisplayEnd::Kind;

TEST(Summary, ListsEveryDisplayWithHowItEnded) {
  const std::vector<DisplayEnd> outcomes = {
      {"127.0.0.1:40001", "BDL4330QL/00", Kind::Installed, "", ""},
      {"127.0.0.1:40002", "BDL4330QL/00", Kind::Failed, "Updating app",
       "Package manager failed:\ninstall: Failure [INSTALL_FAILED_INVALID_APK]"},
      {"127.0.0.1:40003", "TV-55", Kind::LeftAlone, "",
       "This device isn't supported for installation: Acme TV-55 (Android 9)"},
      {"127.0.0.1:40004", "", Kind::Failed, "", "ADB request failed - closed"},
  };
  const std::vector<DisplayEnd> stopped = {
      {"VLM01", "BDL4330QL", Kind::Stopped, "Setting time settings", ""},
      {"VLM02", "BDL4330QL", Kind::Stopped, "", ""},
  };
  EXPECT_EQ(render_summary(outcomes, false),
            "Summary: 1 installed, 0 updated, 1 left alone, 2 failed, 0 refused, 0 stopped\n"
            "  127.0.0.1:40001  BDL4330QL/00  done\n"
            "  127.0.0.1:40002  BDL4330QL/00  failed: Updating app: Package manager failed: "
            "install: Failure [INSTALL_FAILED_INVALID_APK]\n"
            "  127.0.0.1:40003  TV-55         left alone: This device isn't supported for "
            "installation: Acme TV-55 (Android 9)\n"
            "  127.0.0.1:40004                failed: ADB request failed - closed\n");
  EXPECT_EQ(render_summary(stopped, false),
            "Summary: 0 installed, 0 updated, 0 left alone, 0 failed, 0 refused, 2 stopped\n"
            "  VLM01  BDL4330QL  stopped after Setting time settings\n"
            "  VLM02  BDL4330QL  stopped before its first task\n");
  EXPECT_EQ(render_summary({}, false),
            "Summary: 0 installed, 0 updated, 0 left alone, 0 failed, 0 refused, 0 stopped\n");
  // A maintenance run's changes follow "done"; a display's version text shows on one line.
  EXPECT_EQ(
      render_summary({{.serial = "VLM03",
                       .model = "BDL4330QL",
                       .changes = "app 2.1.0 \xE2\x86\x92 2.2.0\n\x1b[2J, webview up to date"}},
                     false),
      "Summary: 1 installed, 0 updated, 0 left alone, 0 failed, 0 refused, 0 stopped\n"
      "  VLM03  BDL4330QL  done: app 2.1.0 \xE2\x86\x92 2.2.0 \\x1b[2J, webview up to date\n");
  // Answers that do not fit a display refuse it; an updated display is done and counted apart.
  EXPECT_EQ(render_summary({{"VLM04", "BDL4330QL", Kind::Refused, "", "name: too long"},
                            {"VLM06", "BDL4330QL", Kind::Updated, "", ""}},
                           false),
            "Summary: 0 installed, 1 updated, 0 left alone, 0 failed, 1 refused, 0 stopped\n"
            "  VLM04  BDL4330QL  refused: name: too long\n"
            "  VLM06  BDL4330QL  done\n");
  // A failure's support log ends its line.
  DisplayEnd logged{"VLM05", "BDL4330QL", Kind::Failed, "Updating app", "refused"};
  logged.support_log = "/state/installs.jsonl.d/VLM05-2026-12-16T084627Z.log";
  EXPECT_EQ(render_summary({logged}, false),
            "Summary: 0 installed, 0 updated, 0 left alone, 1 failed, 0 refused, 0 stopped\n"
            "  VLM05  BDL4330QL  failed: Updating app: refused (support log: "
            "/state/installs.jsonl.d/VLM05-2026-12-16T084627Z.log)\n");
  // Two displays sharing a serial are named with their USB ports.
  EXPECT_EQ(render_summary({{.serial = "VLM05", .model = "BDL4330QL", .port = "1-1.2"},
                            {.serial = "VLM05", .model = "BDL4330QL", .port = "1-1.3"},
                            {.serial = "10.0.0.5:5555", .model = "BDL4330QL"}},
                           false),
            "Summary: 3 installed, 0 updated, 0 left alone, 0 failed, 0 refused, 0 stopped\n"
            "  VLM05 usb:1-1.2  BDL4330QL  done\n"
            "  VLM05 usb:1-1.3  BDL4330QL  done\n"
            "  10.0.0.5:5555    BDL4330QL  done\n");
}

// A display's texts never act on the terminal: C0 and C1 controls (as code points or raw bytes)
// and bidi controls show as escapes.
TEST(Summary, DisplayTextIsShownNotInterpreted) {
  const std::string model =
      "BDL\x1b]0;owned\x07\xC2\x9B"
      "31m\x9B\xE2\x80\xAE";
  const std::string shown = "BDL\\x1b]0;owned\\x07<U+009B>31m\\x9b<U+202E>";
  const std::string summary = render_summary({{.serial = "S\xC2\x9B",
                                               .model = model,
                                               .kind = Kind::Failed,
                                               .task = model,
                                               .reason = model}},
                                             false);
  EXPECT_EQ(summary,
            "Summary: 0 installed, 0 updated, 0 left alone, 1 failed, 0 refused, 0 stopped\n  "
            "S<U+009B>  " +
                shown + "  failed: " + shown + ": " + shown + "\n");
}

}  // namespace
}  // namespace velmora::fleet
