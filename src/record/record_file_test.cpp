#include "record/record_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "record/line_writer.h"

namespace velmora::record {
namespace {

namespace fs = std::filesystem;

TEST(InstallRecord, DefaultPathPerHost) {
  struct Case {
    std::map<std::string, std::string> env;
    bool windows;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {{{"XDG_STATE_HOME", "/state"}, {"HOME", "/home/t"}}, false, "/state/velmora/installs.jsonl"},
      {{{"XDG_STATE_HOME", "relative"}, {"HOME", "/home/t"}},
       false,
       "/home/t/.local/state/velmora/installs.jsonl"},
      {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/t"}},
       false,
       "/home/t/.local/state/velmora/installs.jsonl"},
      {{}, false, std::nullopt},
      {{{"LOCALAPPDATA", "C:\\Users\\t\\AppData\\Local"}, {"HOME", "/home/t"}},
       true,
       "C:\\Users\\t\\AppData\\Local\\Velmora\\installs.jsonl"},
      {{{"HOME", "/home/t"}}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    const RecordEnv env = [&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(default_record_path(env, c.windows), c.path);
  }
}

TEST(InstallRecord, LinesAreAppendedWholeAndAFailureIsOneWarning) {
  const fs::path folder =
      fs::temp_directory_path() / ("velmora-record-file-" + std::to_string(getpid()));
  fs::remove_all(folder);
  const std::string path = (folder / "state" / "installs.jsonl").string();
  InstallRecord first = display_record({"VLM01", "rockchip", "BDL4330QL", "11"}, false, true);
  InstallRecord second = display_record({"VLM02", "rockchip", "BDL4330QL", "11"}, true, true);
  EXPECT_EQ(first.installer_version, VELMORA_VERSION);
  EXPECT_FALSE(first.host_os.empty());
  EXPECT_GT(first.unix_seconds, 1700000000u);

  EXPECT_EQ(append_record_line(path, first), std::nullopt);
  EXPECT_EQ(append_record_line(path, second), std::nullopt);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), record_line(first) + record_line(second));

  const auto nowhere = append_record_line(std::nullopt, first);
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(*nowhere,
            "velmora-installer: warning: the install record has no place: set HOME (or "
            "LOCALAPPDATA) or use --record FILE");
  // A folder where the file should be.
  const auto refused = append_record_line(folder.string(), first);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(
      refused->starts_with("velmora-installer: warning: the install record could not be "
                           "written to " +
                           folder.string() + ": "))
      << *refused;
  EXPECT_EQ(refused->find('\n'), std::string::npos);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velmora::record
