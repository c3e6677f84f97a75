// The display pipeline's one record line per display attempted, whichever step ends it, in the
// interactive and the unattended form, with stand-ins for the installer and its task list.
// Identification and version reads go to port 1, which refuses every connection.
#include "app/provision.h"
#include "fakes/fake_installer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/exit_status.h"
#include "platform/host_name.h"

namespace apptest {
namespace {

using namespace velmora;
using nlohmann::json;
namespace fs = std::filesystem;

using velmora::testing::FakeInstaller;

class DisplayPipelineRecord : public ::testing::Test {
 protected:
  DisplayPipelineRecord()
      : folder_(fs::temp_directory_path() / ("velmora-provision-" + std::to_string(getpid()))) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    answers_.name = "wall-{serial}";
    answers_.hotspot = args::Answers::Hotspot{"net", "s3cret"};
  }
  ~DisplayPipelineRecord() override { fs::remove_all(folder_); }

  app::PipelineSettings settings(bool unattended) {
    app::PipelineSettings settings{
        .beta = false,
        .unattended = unattended,
        .answers = unattended ? &answers_ : nullptr,
        .options = app::take_answers(answers_, false),
        .record_path = (folder_ / "record.jsonl").string(),
    };
    return settings;
  }
  adb::DeviceHandle handle(std::string serial) const {
    return adb::DeviceHandle{std::move(serial), {"127.0.0.1", 1}};
  }
  std::vector<json> records() const {
    std::vector<json> lines;
    std::ifstream in(folder_ / "record.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  fs::path folder_;
  args::Answers answers_;
};

TEST_F(DisplayPipelineRecord, DisplaysEndingBeforeTheirOptionsGetOneLineEach) {
  for (const bool unattended : {false, true}) {
    fs::remove(folder_ / "record.jsonl");
    const app::DisplayPipeline pipeline(settings(unattended));

    const auto identity = pipeline.identify(handle("GONE1"));
    ASSERT_FALSE(identity);
    const auto checked =
        pipeline.check_support(handle("ACME1"), device::DeviceInfo{"ACME1", "acme", "X1", "12"});
    ASSERT_FALSE(checked);

    const auto lines = records();
    ASSERT_EQ(lines.size(), 2u) << unattended;
    const int status = unattended ? kFailureStatus : kSuccessStatus;
    EXPECT_EQ(lines[0]["serial"], "GONE1");
    EXPECT_EQ(lines[0]["model"], "");
    EXPECT_EQ(lines[0]["error"], identity.error().message());
    EXPECT_EQ(lines[0]["result"], "failed");
    EXPECT_EQ(lines[0]["exitStatus"], status);
    EXPECT_EQ(lines[1]["serial"], "ACME1");
    EXPECT_EQ(lines[1]["vendor"], "acme");
    EXPECT_EQ(lines[1]["model"], "X1");
    EXPECT_EQ(lines[1]["error"], "This device isn't supported for installation: acme X1 (v12)");
    EXPECT_EQ(lines[1]["exitStatus"], status);
    for (const auto& line : lines) {
      EXPECT_EQ(line["unattended"], unattended);
      EXPECT_TRUE(line["tasks"].empty());
      // The name the answers would have given it; the password never.
      if (unattended) {
        EXPECT_EQ(line["options"]["name"], "wall-" + std::string(line["serial"]));
      }
      EXPECT_EQ(line.dump().find("s3cret"), std::string::npos);
    }
  }
}

TEST_F(DisplayPipelineRecord, SupportedDisplayGetsOneLineHoweverItsInstallationEnds) {
  using Kind = fleet::DisplayEnd::Kind;
  const InstallerError task_error = InstallerError::pm_error("install", "x.apk", "s3cret leaked");
  struct Case {
    const char* name;
    app::OptionsStep options;  // empty: the answers
    Result<installer::SequenceReport> tasks;
    Kind kind;
    std::string task;  // the failing task, or the last one reached before a stop
    std::string result;
    int exit_status;
  };
  installer::SequenceReport done;
  done.tasks.push_back({"Stopping Papyrix", installer::TaskOutcome::Done, {}, {}});
  installer::SequenceReport failed = done;
  failed.tasks.push_back({"Updating app", installer::TaskOutcome::Failed, {}, task_error});
  installer::SequenceReport stopped = done;
  stopped.stopped = true;
  const app::OptionsStep aborted =
      [](const installer::DeviceInstaller&,
         const adb::DeviceHandle&) -> tl::expected<app::ChosenOptions, fleet::DisplayEnd> {
    return tl::unexpected(fleet::DisplayEnd{.kind = Kind::Failed,
                                            .reason = "not a terminal",
                                            .why = fleet::DisplayEnd::Why::QuestionNotShown});
  };
  const Case cases[] = {
      {"installed", {}, done, Kind::Installed, "", "success", kSuccessStatus},
      {"failed task", {}, failed, Kind::Failed, "Updating app", "failed", kFailureStatus},
      {"stopped", {}, stopped, Kind::Stopped, "Stopping Papyrix", "stopped", kFailureStatus},
      {"failure before the tasks",
       {},
       fail(InstallerError(adb::AdbError::local("owner query"))),
       Kind::Failed,
       "",
       "failed",
       kFailureStatus},
      {"question not shown", aborted, done, Kind::Failed, "", "failed", kUsageStatus},
  };
  for (const auto& c : cases) {
    fs::remove(folder_ / "record.jsonl");
    app::PipelineSettings chosen = settings(true);
    if (c.options) chosen.options = c.options;
    chosen.tasks = [&c](installer::DeviceInstaller&, const args::InstallOptions&) {
      return c.tasks;
    };
    const app::DisplayPipeline pipeline(std::move(chosen));
    FakeInstaller installer({"S1", "rockchip", "BDL1", "11"});
    const fleet::DisplayEnd end = pipeline.install(installer, handle("S1"));
    EXPECT_EQ(end.kind, c.kind) << c.name;
    EXPECT_EQ(end.task, c.task) << c.name;
    EXPECT_EQ(end.serial, "S1") << c.name;
    const auto lines = records();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0]["serial"], "S1") << c.name;
    EXPECT_EQ(lines[0]["result"], c.result) << c.name;
    EXPECT_EQ(lines[0]["exitStatus"], c.exit_status) << c.name;
    // The reason in words, as the summary shows it; a failed task keeps its diagnostic too.
    EXPECT_EQ(lines[0].value("reason", ""), end.reason) << c.name;
    if (!end.diagnostic.empty()) {
      EXPECT_EQ(lines[0]["tasks"][1]["diagnostic"], end.diagnostic) << c.name;
    }
    EXPECT_EQ(lines[0].dump().find("s3cret"), std::string::npos) << c.name;
    EXPECT_EQ(end.diagnostic.find("s3cret"), std::string::npos) << c.name;
    // Only a failed task has a diagnostic line to show.
    EXPECT_EQ(end.diagnostic.empty(), c.task.empty() || c.kind == Kind::Stopped) << c.name;
  }
}

// A display the fleet leaves alone before its identification still gets its line, so that the
// report counts it as the run's summary does; nothing went wrong with it, so it has no error.
TEST_F(DisplayPipelineRecord, ADisplayLeftAloneBeforeItsIdentificationGetsItsLine) {
  const app::DisplayPipeline pipeline(settings(true));
  adb::DeviceHandle device = handle("S9");
  device.port = "1-1.4";
  pipeline.record_left_alone(device, {.serial = "S9",
                                      .kind = fleet::DisplayEnd::Kind::LeftAlone,
                                      .reason = "state unauthorized",
                                      .why = fleet::DisplayEnd::Why::NotReady});
  const auto lines = records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["serial"], "S9");
  EXPECT_EQ(lines[0]["port"], "1-1.4");
  EXPECT_EQ(lines[0]["result"], "left alone");
  EXPECT_EQ(lines[0]["why"], "not ready");
  EXPECT_EQ(lines[0]["reason"], "state unauthorized");
  EXPECT_FALSE(lines[0].contains("error")) << lines[0];
  EXPECT_EQ(lines[0]["exitStatus"], kFailureStatus);
}

// A display that fails leaves its support log beside the record, named in its line; when the log
// cannot be written, a warning says so, the line has no name and the display ends as it would.
TEST_F(DisplayPipelineRecord, AFailedDisplayLeavesASupportLogBesideTheRecord) {
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "the log's folder cannot be made" : "written");
    fs::remove_all(folder_ / "record.jsonl.d");
    fs::remove(folder_ / "record.jsonl");
    if (blocked) std::ofstream(folder_ / "record.jsonl.d") << "a file where the folder goes";
    std::vector<std::string> warnings;
    app::PipelineSettings chosen = settings(true);
    chosen.warn = [&](const std::string& warning) { warnings.push_back(warning); };
    const app::DisplayPipeline pipeline(std::move(chosen));

    ASSERT_FALSE(pipeline.identify(handle("127.0.0.1:5555")));
    const auto lines = records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["result"], "failed");
    if (blocked) {
      EXPECT_FALSE(lines[0].contains("supportLog")) << lines[0];
      EXPECT_EQ(pipeline.take_support_log(handle("127.0.0.1:5555")), "");
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(
          warnings[0].starts_with("velmora-installer: warning: the support log of "
                                  "127.0.0.1:5555 could not be written: "))
          << warnings[0];
      continue;
    }
    EXPECT_TRUE(warnings.empty());
    const std::string path = lines[0]["supportLog"];
    // For the mode's end of the display, once.
    EXPECT_EQ(pipeline.take_support_log(handle("127.0.0.1:5555")), path);
    EXPECT_EQ(pipeline.take_support_log(handle("127.0.0.1:5555")), "");
    EXPECT_TRUE(path.starts_with((folder_ / "record.jsonl.d" / "127.0.0.1_5555-").string()))
        << path;
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first property read, refused by the port nothing listens on.
    EXPECT_NE(text.find("] > shell: getprop ro.serialno\n= failed: "), std::string::npos) << text;
  }
}

// Two displays sharing a serial in one run: "{port}" gives each its own name and each record
// says which one it was; a name another display of the run already has is refused like any
// other name that breaks the rules.
TEST_F(DisplayPipelineRecord, DisplaysSharingASerialGetTheirOwnNameOrTheSecondIsRefused) {
  using Kind = fleet::DisplayEnd::Kind;
  installer::SequenceReport done;
  done.tasks.push_back({"Stopping Papyrix", installer::TaskOutcome::Done, {}, {}});
  for (const bool with_port : {true, false}) {
    fs::remove(folder_ / "record.jsonl");
    answers_.name = with_port ? "wall-{serial}-{port}" : "wall-{serial}";
    app::PipelineSettings chosen = settings(true);
    chosen.tasks = [&done](installer::DeviceInstaller&, const args::InstallOptions&) {
      return Result<installer::SequenceReport>(done);
    };
    const app::DisplayPipeline pipeline(std::move(chosen));
    std::vector<fleet::DisplayEnd> ends;
    for (const auto& [port, id] : {std::pair{"1-1.2", 3}, std::pair{"1-1.3", 4}}) {
      adb::DeviceHandle device = handle("S1");
      device.port = port;
      device.transport_id = id;
      FakeInstaller installer({"S1", "rockchip", "BDL1", "11"});
      ends.push_back(pipeline.install(installer, device));
    }
    const auto lines = records();
    ASSERT_EQ(lines.size(), 2u) << with_port;
    EXPECT_EQ(lines[0]["port"], "1-1.2");
    EXPECT_EQ(lines[1]["port"], "1-1.3");
    EXPECT_EQ(lines[0]["transportId"], 3);
    EXPECT_EQ(lines[1]["transportId"], 4);
    EXPECT_EQ(lines[1]["station"], platform::host_name());
    EXPECT_EQ(ends[0].kind, Kind::Installed);
    if (with_port) {
      EXPECT_EQ(ends[1].kind, Kind::Installed);
      EXPECT_EQ(lines[0]["options"]["name"], "wall-S1-1-1.2");
      EXPECT_EQ(lines[1]["options"]["name"], "wall-S1-1-1.3");
    } else {
      const std::string reason =
          "The device name \"wall-S1\" is refused: the display S1 usb:1-1.2 of this run has it "
          "already (\"{port}\" in the answers' name tells apart displays that share a serial).";
      EXPECT_EQ(ends[1].kind, Kind::Refused);
      EXPECT_EQ(ends[1].reason, reason);
      EXPECT_EQ(lines[1]["error"], reason);
      EXPECT_EQ(lines[1]["result"], "refused");
      EXPECT_EQ(lines[1]["reason"], reason);
      EXPECT_EQ(lines[1]["exitStatus"], kFailureStatus);
      EXPECT_TRUE(lines[1]["tasks"].empty());
    }
  }
}

}  // namespace
}  // namespace apptest
