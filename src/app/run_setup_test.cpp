// What the command line, the environment and the files it names decide before anything is
// touched: the beta switch, ANDROID_SERIAL where every display is taken, the address file.
#include "app/run_setup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/env.h"

namespace velmora::app {
namespace {

// The switch for a run started with `args` (the program path first): what the command line gives
// it, then the environment. A run its arguments refuse never installs, so its switch is off.
bool beta_for(const std::vector<std::string>& args, const EnvLookup& env) {
  const auto setup = prepare_run(args, env);
  return setup && beta_switch(setup->line, env);
}

TEST(BetaSwitch, ArgumentsFirstThenBsBetaThenBeta) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;  // nullopt: set but not valid text
    bool on;
  };
  const Case cases[] = {
      {"nothing", {"installer"}, {}, false},
      {"argument", {"installer", "--beta"}, {}, true},
      {"program path itself", {"--beta"}, {}, true},
      {"argument beats BS_BETA=false", {"installer", "--beta"}, {{"BS_BETA", "false"}}, true},
      {"letter case", {"installer", "--BETA"}, {}, false},
      {"suffix", {"installer", "--beta=1"}, {}, false},
      // Only the option counts, not a value that happens to read the same.
      {"a serial named --beta", {"installer", "-s", "--beta"}, {}, false},
      {"BS_BETA true", {"installer"}, {{"BS_BETA", "true"}}, true},
      {"BS_BETA false is final", {"installer"}, {{"BS_BETA", "false"}, {"BETA", "true"}}, false},
      {"BS_BETA TRUE", {"installer"}, {{"BS_BETA", "TRUE"}}, false},
      {"BS_BETA True", {"installer"}, {{"BS_BETA", "True"}}, false},
      {"BS_BETA 1", {"installer"}, {{"BS_BETA", "1"}}, false},
      {"BS_BETA padded", {"installer"}, {{"BS_BETA", " true"}}, false},
      {"BS_BETA empty is final", {"installer"}, {{"BS_BETA", ""}, {"BETA", "true"}}, false},
      {"BS_BETA not text falls through",
       {"installer"},
       {{"BS_BETA", std::nullopt}, {"BETA", "true"}},
       true},
      {"BETA true", {"installer"}, {{"BETA", "true"}}, true},
      {"BETA yes", {"installer"}, {{"BETA", "yes"}}, false},
  };
  for (const auto& c : cases) {
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(beta_for(c.args, env), c.on) << c.name;
  }
}

TEST(BetaSwitch, ProcessEnvironmentValueThatIsNotTextFallsThroughToBeta) {
  setenv("BS_BETA", "tr\xFFue", 1);
  setenv("BETA", "true", 1);
  EXPECT_TRUE(beta_for({"installer"}, platform::env_text));
  setenv("BS_BETA", "false", 1);
  EXPECT_FALSE(beta_for({"installer"}, platform::env_text));
  unsetenv("BS_BETA");
  unsetenv("BETA");
}

// ANDROID_SERIAL is refused by the runs that take every display, as -s is, before anything is
// read or touched; the one-display runs still use it.
TEST(PrepareRun, SerialVariableIsRefusedWhereEveryDisplayIsTaken) {
  const EnvLookup env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "ANDROID_SERIAL") return "S1";
    return std::nullopt;
  };
  for (const char* mode : {"--all", "--watch"}) {
    const auto setup = prepare_run({"installer", "--answers", "missing.json", mode}, env);
    ASSERT_FALSE(setup) << mode;
    EXPECT_EQ(setup.error(), kUsageStatus) << mode;
  }
  const auto single = prepare_run({"installer"}, env);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->serial, "S1");
}

// A server port that cannot be used refuses every run that speaks to the server, and no report.
TEST(PrepareRun, ABadServerPortRefusesRunsButNotReports) {
  const EnvLookup env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "ANDROID_ADB_SERVER_PORT") return "port";
    return std::nullopt;
  };
  const auto single = prepare_run({"installer"}, env);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error(), kUsageStatus);
  EXPECT_TRUE(prepare_run({"installer", "--report", "record.jsonl"}, env));
}

// The pins are read once, before anything is touched: the variable's digests replace the
// build's, a blank value leaves the build's, and a malformed one is a usage error (the run's
// message names the variable).
TEST(PrepareRun, TrustedSignersFromTheVariableOrAUsageError) {
  const std::string digest(64, 'a');
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool usage_error;
    std::size_t pins;
  };
  const Case cases[] = {
      {"unset", std::nullopt, false, 0},
      {"blank", " , ", false, 0},
      {"one, upper case", std::string(64, 'A'), false, 1},
      {"two", digest + "," + std::string(64, 'b'), false, 2},
      {"short", "abc", true, 0},
      {"colons", "aa:bb", true, 0},
  };
  for (const Case& c : cases) {
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "VELMORA_TRUSTED_SIGNERS") return c.value;
      return std::nullopt;
    };
    const auto setup = prepare_run({"installer"}, env);
    ASSERT_EQ(!setup, c.usage_error) << c.name;
    if (!setup) {
      EXPECT_EQ(setup.error(), kUsageStatus) << c.name;
      continue;
    }
    EXPECT_EQ(setup->signers.pins.size(), c.pins) << c.name;
    if (c.pins > 0) {
      EXPECT_TRUE(setup->signers.pins.contains(digest)) << c.name;
    }
  }
}

// The address file is read before anything is touched: its addresses join the --connect ones
// (each once, the command line's first), and its first bad line ends the run with its position.
TEST(PrepareRun, AddressFileJoinsTheConnectAddressesOrNamesItsBadLine) {
  const EnvLookup env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  const auto folder = std::filesystem::temp_directory_path() /
                      ("velmora-address-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string good = (folder / "lobby.txt").string();
  const std::string bad = (folder / "hall.txt").string();
  std::ofstream(good)
      << "# lobby\r\n10.0.0.7\r\n\r\n[fd00::7]:5556  # by the door\r\n10.0.0.5:5555\n";
  std::ofstream(bad) << "10.0.0.7\n\n10.0.0.8:99999\n";

  const auto setup = prepare_run(
      {"installer", "--update", "--all", "--connect", "10.0.0.5", "--connect-file", good}, env);
  ASSERT_TRUE(setup);
  std::vector<std::string> texts;
  for (const auto& address : setup->addresses) texts.push_back(address.text());
  EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.5:5555", "10.0.0.7:5555", "[fd00::7]:5556"}));

  const auto one = prepare_run({"installer", "--update", "--connect", "display-3"}, env);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->addresses.size(), 1u);
  EXPECT_EQ(one->addresses[0].text(), "display-3:5555");

  struct Case {
    std::string file;
    std::string message_start;
  };
  const Case refused[] = {
      {bad, "velmora-installer: --connect-file " + bad + ": line 3: not a display address"},
      {(folder / "missing.txt").string(), "velmora-installer: --connect-file " +
                                              (folder / "missing.txt").string() +
                                              ": cannot be read: "},
  };
  for (const Case& c : refused) {
    testing::internal::CaptureStderr();
    const auto run =
        prepare_run({"installer", "--watch", "--update", "--connect-file", c.file}, env);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(run) << c.file;
    EXPECT_EQ(run.error(), kUsageStatus) << c.file;
    EXPECT_TRUE(err.starts_with(c.message_start)) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  std::filesystem::remove_all(folder);
}

// A file named on the command line that the system cannot read is named with its option, before
// anything is touched; a package folder that holds no index says so as before.
TEST(PrepareRun, AFileThatCannotBeReadIsNamedWithItsOption) {
  const EnvLookup env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  const auto folder =
      std::filesystem::temp_directory_path() / ("velmora-unreadable-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "packages" / "index.json");
  std::filesystem::create_directories(folder / "empty");
  const std::string missing = (folder / "missing").string();
  const std::string a_folder = (folder / "empty").string();
  const std::string packages = (folder / "packages").string();
  std::ofstream(folder / "large.json") << std::string((1 << 20) + 1, ' ');
  const std::string large = (folder / "large.json").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--answers", missing},
       "velmora-installer: --answers " + missing +
           ": cannot be read: No such file or directory (os error 2)\n"},
      {{"--answers", a_folder},
       "velmora-installer: --answers " + a_folder +
           ": cannot be read: Is a directory (os error 21)\n"},
      {{"--answers", large},
       "velmora-installer: --answers " + large + ": cannot be read: larger than 1 MiB\n"},
      {{"--all", "--update", "--connect-file", missing},
       "velmora-installer: --connect-file " + missing +
           ": cannot be read: No such file or directory (os error 2)\n"},
      {{"--packages", packages},
       "velmora-installer: --packages " + packages + ": cannot be read: " + packages +
           "/index.json: Is a directory (os error 21)\n"},
      {{"--packages", missing},
       "velmora-installer: --packages " + missing +
           ": not a package folder (it has no index.json): make one with velmora-installer "
           "--save-packages " +
           missing + " at a site with internet\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"installer"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::internal::CaptureStderr();
    const auto setup = prepare_run(args, env);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(setup) << c.args.back();
    EXPECT_EQ(setup.error(), kUsageStatus) << c.args.back();
    EXPECT_EQ(err, c.err);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmora::app

namespace velmora::app {
namespace {

// --serve is checked with its token before anything is touched: a listener beyond loopback
// without a good token, or a bad value, ends the run naming what to set or what is wrong.
TEST(PrepareRun, ServeIsCheckedWithItsTokenBeforeAnythingIsTouched) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> token;
    std::string address;  // empty: a usage error whose message starts with `message_start`
    std::string message_start;
  };
  const std::string good_token = "0123456789abcdef";
  const Case cases[] = {
      {{"--serve", "8080"}, std::nullopt, "127.0.0.1", ""},
      {{"--serve", "0.0.0.0:8080"}, good_token, "0.0.0.0", ""},
      {{"--serve", "0.0.0.0:8080"},
       std::nullopt,
       "",
       "velmora-installer: --serve 0.0.0.0:8080 listens beyond this machine: set "
       "VELMORA_SERVE_TOKEN"},
      {{"--serve", "0.0.0.0:8080"},
       "short",
       "",
       "velmora-installer: VELMORA_SERVE_TOKEN is too short"},
      {{"--serve", "127.0.0.1:99999"},
       std::nullopt,
       "",
       "velmora-installer: --serve 127.0.0.1:99999: "},
  };
  for (const Case& c : cases) {
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "VELMORA_SERVE_TOKEN") return c.token;
      return std::nullopt;
    };
    std::vector<std::string> args = {"installer", "--update", "--watch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::internal::CaptureStderr();
    const auto setup = prepare_run(args, env);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.address.empty()) {
      ASSERT_FALSE(setup) << c.args.back();
      EXPECT_EQ(setup.error(), kUsageStatus);
      EXPECT_TRUE(err.starts_with(c.message_start)) << err;
      EXPECT_EQ(err.find(good_token), std::string::npos) << err;
      continue;
    }
    ASSERT_TRUE(setup) << err;
    ASSERT_TRUE(setup->serve);
    EXPECT_EQ(setup->serve->address, c.address);
    EXPECT_EQ(setup->serve->port, 8080);
  }
  // Only a station is served.
  testing::internal::CaptureStderr();
  const auto single =
      prepare_run({"installer", "--update", "--serve", "8080"},
                  [](const char*) -> std::optional<std::string> { return std::nullopt; });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(single);
  EXPECT_EQ(err.rfind("velmora-installer: --serve 8080: only for runs with --all or --watch", 0),
            0u)
      << err;
}

}  // namespace
}  // namespace velmora::app
