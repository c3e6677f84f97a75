// The pipeline's settings from the parsed command line: every mode through the one function, only
// the mode's own inputs passed beside it.
#include "app/pipeline_settings.h"
#include "fakes/fake_installer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace apptest {
namespace {

using namespace velmora;
namespace fs = std::filesystem;

TEST(PipelineSettings, EveryModeFromItsCommandLine) {
  const fs::path folder =
      fs::temp_directory_path() / ("velmora-pipeline-settings-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string answers = (folder / "answers.json").string();
  std::ofstream(answers) << R"({"mode": "standard", "name": "wall-{serial}"})";
  const std::string record = (folder / "record.jsonl").string();
  const args::EnvLookup no_env = [](const char*) -> std::optional<std::string> {
    return std::nullopt;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool unattended;
    bool update;
    bool with_answers;
    std::optional<std::string> device_name;  // nullopt: the questionnaire, not called here
  };
  const Case cases[] = {
      {"interactive", {}, false, false, false, std::nullopt},
      {"answers", {"--answers", answers}, true, false, true, "wall-S1"},
      {"update", {"--update"}, true, true, false, ""},
      {"--all", {"--answers", answers, "--all"}, true, false, true, "wall-S1"},
      {"--watch --update", {"--update", "--watch"}, true, true, false, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"installer", "--record", record, "--beta"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto setup = app::prepare_run(args, no_env);
    ASSERT_TRUE(setup) << c.name;
    std::vector<std::string> warnings;
    const app::PipelineSettings settings = app::pipeline_settings(
        *setup, {.warn = [&](const std::string& text) { warnings.push_back(text); },
                 .addresses = {{"10.0.0.7:5555", "10.0.0.7:5555"}}});
    EXPECT_TRUE(settings.beta) << c.name;
    EXPECT_EQ(settings.unattended, c.unattended) << c.name;
    EXPECT_EQ(settings.update, c.update) << c.name;
    EXPECT_EQ(settings.answers != nullptr, c.with_answers) << c.name;
    EXPECT_EQ(settings.answers, setup->answers ? &*setup->answers : nullptr) << c.name;
    EXPECT_EQ(settings.record_path, record) << c.name;
    EXPECT_EQ(settings.packages, setup->packages.get()) << c.name;
    EXPECT_EQ(settings.addresses.size(), 1u) << c.name;
    ASSERT_TRUE(settings.warn) << c.name;
    settings.warn("record");
    EXPECT_EQ(warnings, std::vector<std::string>{"record"}) << c.name;
    if (!c.device_name) continue;
    velmora::testing::FakeInstaller installer({"S1", "rockchip", "BDL1", "11"});
    const auto chosen = settings.options(installer, adb::DeviceHandle{"S1", {}});
    ASSERT_TRUE(chosen) << c.name;
    EXPECT_EQ(chosen->device_name, *c.device_name) << c.name;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace apptest
