// Which displays a maintenance run takes, and the summary of what it changed.
#include "installer/maintenance.h"

#include <gtest/gtest.h>

namespace velmora::installer {
namespace {

using record::InstallRecord;
using record::RecordedTask;

TEST(Maintenance, OnlyProvisionedDisplaysAreTaken) {
  struct Case {
    bool app_installed, owner_set, beta;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {true, true, false, std::nullopt},
      {false, true, false, "not provisioned yet (the app is not installed), run without --update"},
      {false, false, false, "not provisioned yet (the app is not installed), run without --update"},
      {true, false, false, "not provisioned yet (no device owner is set), run without --update"},
      // The beta app is never made the device owner.
      {true, false, true, std::nullopt},
      {false, true, true, "not provisioned yet (the app is not installed), run without --update"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(not_provisioned_reason(c.app_installed, c.owner_set, c.beta), c.reason)
        << c.app_installed << c.owner_set << c.beta;
  }
}

InstallRecord record_with(std::vector<RecordedTask> tasks) {
  InstallRecord record;
  record.app = {"2.1.0", "2.2.0"};
  record.webview = {"110.0.5481.154", "121.0.6167.178"};
  record.tasks = std::move(tasks);
  return record;
}

TEST(Maintenance, SummarySaysWhatChanged) {
  const RecordedTask web_done{"Updating trichrome", "done", 0, {}};
  const RecordedTask web_skipped{"Updating trichrome", "skipped", 0, {}};
  const RecordedTask app_done{"Updating app", "done", 0, {}};
  const RecordedTask app_skipped{"Updating app", "skipped", 0, {}};
  const RecordedTask app_failed{"Updating app", "failed", 0, "AdbClient(...)"};
  struct Case {
    std::vector<RecordedTask> tasks;
    std::string summary;
  };
  const Case cases[] = {
      {{web_skipped, app_done}, "app 2.1.0 \xE2\x86\x92 2.2.0, webview up to date"},
      {{web_skipped, app_skipped}, "app up to date, webview up to date"},
      {{web_done, app_skipped},
       "app up to date, webview 110.0.5481.154 \xE2\x86\x92 121.0.6167.178"},
      {{web_skipped, app_failed}, "app not updated, webview up to date"},
      // A run that failed before the app's update says nothing about the app.
      {{web_done}, "webview 110.0.5481.154 \xE2\x86\x92 121.0.6167.178"},
      {{{"Stopping Papyrix", "failed", 0, {}}}, "nothing changed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(change_summary(record_with(c.tasks)), c.summary) << c.summary;
  }

  InstallRecord fresh = record_with({web_skipped, app_done});
  fresh.app = {std::nullopt, std::nullopt};
  EXPECT_EQ(change_summary(fresh), "app none \xE2\x86\x92 unknown, webview up to date");
  // The device's text is data: a version cannot move the cursor.
  fresh.app = {"2.1\x1b[2J", "2.2.0"};
  EXPECT_EQ(change_summary(fresh), "app 2.1\\u{1b}[2J \xE2\x86\x92 2.2.0, webview up to date");
}

}  // namespace
}  // namespace velmora::installer
