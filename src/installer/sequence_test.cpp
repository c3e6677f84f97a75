// The sequence hands its outcome back to the caller: a failed query is an error, a failed task is
// the last entry of the report, and the process goes on either way.
#include "installer/sequence.h"

#include <gtest/gtest.h>

#include "installer/server_packages.h"

namespace velmora::installer {
namespace {

// A device whose ADB server is gone: port 1 refuses every connection.
const adb::DeviceHandle kUnreachable{"S", {"127.0.0.1", 1}};
const std::string kPackage = "io.velmora.epaper";
const std::string kFolder = "https://127.0.0.1:1/epaper/android";

TEST(Sequence, FailedOwnerQueryIsReturnedBeforeAnyTask) {
  int queries = 0;
  ServerPackages packages(velmora::packages::SignerPinning::none());
  const auto report =
      run_sequence({kUnreachable, kPackage, kFolder, false, packages}, args::InstallOptions{}, [&] {
        ++queries;
        return Result<bool>(fail(InstallerError::device_owner_already_owned()));
      });
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), ErrorKind::DeviceOwner);
  EXPECT_EQ(queries, 1);
}

TEST(Sequence, FailedTaskEndsTheReportAndReturnsToTheCaller) {
  ServerPackages packages(velmora::packages::SignerPinning::none());
  const auto report = run_sequence({kUnreachable, kPackage, kFolder, false, packages},
                                   args::InstallOptions{}, [] { return Result<bool>(true); });
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_EQ(report->tasks.size(), 1u);
  const TaskReport* failed = report->failure();
  ASSERT_EQ(failed, &report->tasks.back());
  EXPECT_EQ(failed->text, "Stopping Papyrix");
  EXPECT_EQ(failed->outcome, TaskOutcome::Failed);
  ASSERT_TRUE(failed->error.has_value());
  EXPECT_EQ(failed->error->kind(), ErrorKind::AdbClient);
}

TEST(Sequence, StopRequestedBeforeATaskEndsTheRunWithoutFailure) {
  int asked = 0;
  ServerPackages packages(velmora::packages::SignerPinning::none());
  SequenceContext context{kUnreachable, kPackage, kFolder, false, packages, [&] {
                            ++asked;
                            return true;
                          }};
  const auto report =
      run_sequence(context, args::InstallOptions{}, [] { return Result<bool>(true); });
  ASSERT_TRUE(report) << report.error().message();
  // The unreachable device would have failed the first task had it run.
  EXPECT_TRUE(report->tasks.empty());
  EXPECT_TRUE(report->stopped);
  EXPECT_EQ(report->failure(), nullptr);
  EXPECT_EQ(asked, 1);
}

TEST(Sequence, ReportWithoutAFailedLastTaskHasNoFailure) {
  SequenceReport report;
  EXPECT_EQ(report.failure(), nullptr);
  report.tasks.push_back({"Setting tethering configuration", TaskOutcome::Skipped, {}, {}});
  report.tasks.push_back({"Starting Epaper app", TaskOutcome::Done, {}, {}});
  EXPECT_EQ(report.failure(), nullptr);
}

}  // namespace
}  // namespace velmora::installer
