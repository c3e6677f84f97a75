// Two displays that share a serial (a batch whose factory gave every unit the same one), behind
// the simulated display's own ADB front end, which lists each at its own hub port: --all
// provisions both, addressed by transport id, and the rows, the summary, the record lines and
// the report tell them apart by port; a name the answers would give both is refused for the
// second.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer_session.h"
#include "scratch_folder.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kRunTimeout = 180s;
const std::string kApp = "io.velmora.epaper";
const std::string kSerial = "VLM4330A0001";
const std::string kTwins =
    R"({"devices": [{"serial": "VLM4330A0001"}, {"serial": "VLM4330A0001"}]})";

struct Folder : ScratchFolder {
  Folder() : ScratchFolder("velmora-same-serial") {}
};

std::string station() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

std::vector<std::string> lines_starting(const std::vector<std::string>& lines,
                                        const std::string& start) {
  std::vector<std::string> found;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
               [&](const std::string& line) { return line.starts_with(start); });
  return found;
}

TEST(SameSerial, BothDisplaysAreProvisionedAndToldApartByPort) {
  Folder folder;
  const fs::path answers = folder.write(
      "answers.json",
      R"({"mode": "standard", "name": "wall-{serial}-{port}", "bootLogo": "minimal"})");
  const fs::path record = folder / "record.jsonl";
  InstallerSession session(
      {.scenario = kTwins,
       .args = {"--answers", answers.string(), "--record", record.string(), "--all"}});
  auto& terminal = session.terminal();
  EXPECT_EQ(terminal.wait_for_exit(kRunTimeout), 0);
  const std::string screen = terminal.screen();
  const auto lines = terminal.lines();

  // A row each, left on screen as it ended (each on a root port of its own, which the rows name
  // as its link), then a summary line each.
  for (const std::string port : {"1-1", "1-2"}) {
    const std::string label = kSerial + " usb:" + port;
    EXPECT_EQ(lines_starting(lines, label + "  "),
              (std::vector<std::string>{label + "  BDL4330QL/00  port " + port + "  done"}))
        << screen;
    EXPECT_NE(screen.find("\n  " + label + "  BDL4330QL/00  done"), std::string::npos) << screen;
  }
  EXPECT_NE(screen.find("Summary: 2 installed, 0 updated, 0 left alone, 0 failed, 0 refused, "
                        "0 stopped"),
            std::string::npos)
      << screen;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& model = session.simulator().device(i);
    EXPECT_TRUE(model.package(kApp).has_value()) << i;
    EXPECT_TRUE(model.device_owner().has_value()) << i;
  }

  const auto records = record_lines(record);
  ASSERT_EQ(records.size(), 2u);
  std::map<std::string, json> by_port;
  for (const auto& line : records) by_port[line.value("port", "(none)")] = line;
  ASSERT_EQ(by_port.count("1-1") + by_port.count("1-2"), 2u);
  for (const auto& [port, line] : by_port) {
    EXPECT_EQ(line["serial"], kSerial);
    EXPECT_EQ(line["result"], "success");
    EXPECT_EQ(line["options"]["name"], "wall-" + kSerial + "-" + port);
    EXPECT_EQ(line["station"], station());
    // The front end numbers its displays by their place, as it numbers their ports.
    EXPECT_EQ(line["transportId"], port == "1-1" ? 1 : 2);
  }

  // The report says where each one was.
  const fs::path csv = folder / "report.csv";
  const auto report = tmuxharness::run_plain(
      {installer_path(), "--report", record.string(), "--csv", csv.string()});
  EXPECT_EQ(report.exit_status, 0) << report.out << report.err;
  EXPECT_NE(report.out.find("By station:\n  installed  updated  left alone  failed  refused  "
                            "stopped\n"
                            "          2        0           0       0        0        0  " +
                            station() + "\n"),
            std::string::npos)
      << report.out;
  const std::string cells = read_file(csv);
  for (const std::string port : {"1-1", "1-2"}) {
    EXPECT_NE(cells.find("," + station() + "," + kSerial + "," + port + ",BDL4330QL/00,"),
              std::string::npos)
        << cells;
  }
}

TEST(SameSerial, ANameTwoDisplaysWouldShareIsRefusedForTheSecond) {
  Folder folder;
  const fs::path answers =
      folder.write("answers.json", R"({"mode": "standard", "name": "wall-{serial}"})");
  const fs::path record = folder / "record.jsonl";
  InstallerSession session(
      {.scenario = kTwins,
       .args = {"--answers", answers.string(), "--record", record.string(), "--all"},
       .start_installer = false});
  const auto run = tmuxharness::run_plain(session.command(), session.environment());
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("Summary: 1 installed, 0 updated, 0 left alone, 0 failed, 1 refused, "
                         "0 stopped"),
            std::string::npos)
      << run.out;

  // Which of the two gets the name first is up to the pool; the other is refused naming it.
  const auto records = record_lines(record);
  ASSERT_EQ(records.size(), 2u);
  const bool first_won = records[0]["result"] == "success";
  const json& won = records[first_won ? 0 : 1];
  const json& refused = records[first_won ? 1 : 0];
  EXPECT_EQ(won["result"], "success");
  EXPECT_EQ(won["options"]["name"], "wall-" + kSerial);
  const std::string reason = "The device name \"wall-" + kSerial + "\" is refused: the display " +
                             kSerial + " usb:" + won["port"].get<std::string>() +
                             " of this run has it already (\"{port}\" in the answers' name tells "
                             "apart displays that share a serial).";
  EXPECT_EQ(refused["result"], "refused");
  EXPECT_EQ(refused["error"], reason);
  EXPECT_EQ(refused["reason"], reason);
  EXPECT_TRUE(refused["tasks"].empty());
  EXPECT_NE(refused["port"], won["port"]);
  EXPECT_NE(run.out.find("  " + kSerial + " usb:" + refused["port"].get<std::string>() +
                         "  BDL4330QL/00  refused: " + reason),
            std::string::npos)
      << run.out;
  // Nothing was done to the refused display but reading it.
  const std::size_t refused_index = refused["port"] == "1-1" ? 0 : 1;
  EXPECT_FALSE(session.simulator().device(refused_index).package(kApp).has_value());
  EXPECT_TRUE(session.simulator().device(1 - refused_index).package(kApp).has_value());
}

// A run for one display records where it was too, and still reaches it by its serial.
TEST(DisplayPlace, AOneDisplayRunRecordsThePortAndKeepsSelectingBySerial) {
  Folder folder;
  const fs::path answers =
      folder.write("answers.json", R"({"mode": "standard", "name": "desk-{port}"})");
  const fs::path record = folder / "record.jsonl";
  InstallerSession session({.args = {"--answers", answers.string(), "--record", record.string()},
                            .start_installer = false});
  const auto run = tmuxharness::run_plain(session.command(), session.environment());
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const auto records = record_lines(record);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["port"], "1-1");
  EXPECT_EQ(records[0]["transportId"], 1);
  EXPECT_EQ(records[0]["station"], station());
  EXPECT_EQ(records[0]["options"]["name"], "desk-1-1");
  const auto requests = session.simulator().requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "host:transport:" + kSerial),
            requests.end());
  EXPECT_TRUE(std::none_of(requests.begin(), requests.end(), [](const std::string& request) {
    return request.starts_with("host:transport-id:");
  }));
}

}  // namespace
}  // namespace e2e
