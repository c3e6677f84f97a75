// The POSIX host facts against the real environment and against prepared zone files.
#include "platform/host_facts.h"
#include "platform/host_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// Sets variables for one test and puts the previous values back afterwards.
class EnvGuard {
 public:
  // Runs also when an ASSERT leaves the test early. A variable that did not exist before is
  // removed again, not left behind as an empty one.
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change of a name saves its old value. A second set() of TZ in the same test
    // would otherwise record the test's own value, and the destructor would restore that.
    if (!saved_.contains(name)) {
      // The text is copied at once, because the setenv or unsetenv below may invalidate the
      // pointer that getenv returned.
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // nullopt removes the variable, while an empty string sets it to nothing; the tests need both
    // states.
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  // The value before the first change, by variable name; nullopt means the variable was not set.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(HostUiLanguage, FirstSetLocaleVariableDecides) {
  using V = std::optional<std::string>;
  // One row of the environment: nullopt leaves a variable unset, "" sets it but leaves it empty.
  struct Case {
    V lc_all, lc_messages, lang;
    V expected;
  };
  const Case cases[] = {
      {"de_CH.UTF-8", "it_IT.UTF-8", "en_US.UTF-8", "de-CH"},
      {std::nullopt, "fr_CH@euro", "en_US.UTF-8", "fr-CH"},
      {"", "", "en", "en"},  // empty counts as unset
      {std::nullopt, std::nullopt, "pt_BR.UTF-8", "pt-BR"},
      {"C", std::nullopt, "en_US.UTF-8", std::nullopt},  // C wins over LANG
      {std::nullopt, std::nullopt, "C.UTF-8", std::nullopt},
      {std::nullopt, std::nullopt, "POSIX", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, "en_US;id", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new guard for each row, so the environment is restored before the next row starts.
    EnvGuard env;
    env.set("LC_ALL", c.lc_all);
    env.set("LC_MESSAGES", c.lc_messages);
    env.set("LANG", c.lang);
    env.set("LANGUAGE", "nl_NL");  // never consulted
    EXPECT_EQ(host_ui_language(), c.expected)
        << c.lc_all.value_or("-") << " " << c.lc_messages.value_or("-") << " "
        << c.lang.value_or("-");
  }
}

TEST(HostTimeZone, FollowsTzWhenItNamesAnInstalledZone) {
  // Debian's tzdata provides the zones; TZ rule strings and unknown names fall through to the
  // system setting, whatever this machine's is.
  const std::pair<std::string, std::string> cases[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {":America/New_York", "America/New_York"},
      {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
      {":/usr/share/zoneinfo/Australia/Sydney", "Australia/Sydney"},
  };
  for (const auto& [tz, zone] : cases) {
    EnvGuard env;
    env.set("TZ", tz);
    EXPECT_EQ(host_time_zone(), zone) << tz;
  }
  EnvGuard env;
  env.set("TZ", std::nullopt);
  // Gives the zone, or the error's diagnostic when there is none, so that either outcome can be
  // compared and printed as text.
  const auto text = [](const tl::expected<std::string, TimeZoneError>& zone) {
    return zone ? *zone : zone.error().diagnostic();
  };
  // The baseline with TZ unset: whatever the localtime link or the timezone file yields on this
  // machine.
  const std::string system_zone = text(host_time_zone());
  // Three ways for TZ to fail: a rule string, a well-formed name with no file behind it, and a
  // path that climbs out with "..".
  for (const char* tz : {"CET-1CEST,M3.5.0,M10.5.0/3", "Mars/Olympus_Mons", "../../etc/passwd"}) {
    env.set("TZ", tz);
    EXPECT_EQ(text(host_time_zone()), system_zone) << tz;
  }
}

// Gives each test its own folder with a single installed zone, Europe/Berlin, and points the
// sources into it, so that the machine's own settings play no part. The localtime and timezone
// paths are set but not created; each test makes the ones it needs.
class ZoneSourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / (std::string("velmora-host-facts-") +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left; a leftover link would make create_symlink
    // throw.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "zoneinfo/Europe");
    // The content is not a usable zone, but the lookup only asks whether a regular file exists.
    std::ofstream(dir_ / "zoneinfo/Europe/Berlin") << "TZif";
    sources_.zoneinfo_dir = (dir_ / "zoneinfo").string();
    sources_.localtime_path = (dir_ / "localtime").string();
    sources_.timezone_path = (dir_ / "timezone").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  ZoneSources sources_;
};

TEST_F(ZoneSourcesTest, TzFirstThenLocaltimeLinkThenTimezoneFile) {
  std::ofstream(dir_ / "timezone") << "Europe/Vienna\n";
  // The link dangles within the prepared tree: its text alone is read, and the zone it names is
  // not looked up under zoneinfo_dir.
  fs::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", dir_ / "localtime");

  // Each source names a different zone, so the result shows which one was used.
  sources_.tz = "Europe/Berlin";
  EXPECT_EQ(host_time_zone(sources_), "Europe/Berlin");
  sources_.tz = "Europe/Paris";  // well formed, but not installed under zoneinfo_dir
  EXPECT_EQ(host_time_zone(sources_), "Asia/Tokyo");
  sources_.tz = std::nullopt;
  EXPECT_EQ(host_time_zone(sources_), "Asia/Tokyo");

  // The link has to go first: opening the path for writing would follow it to its target.
  fs::remove(dir_ / "localtime");
  std::ofstream(dir_ / "localtime") << "TZif";  // a copy, not a link: says no name
  EXPECT_EQ(host_time_zone(sources_), "Europe/Vienna");

  fs::remove(dir_ / "localtime");
  fs::create_symlink("/etc/elsewhere", dir_ / "localtime");
  EXPECT_EQ(host_time_zone(sources_), "Europe/Vienna");
}

TEST_F(ZoneSourcesTest, NoSourceGivesAnErrorNamingEachOne) {
  sources_.tz = "CET-1";
  fs::create_symlink("/etc/elsewhere", dir_ / "localtime");
  std::ofstream(dir_ / "timezone") << "not a zone\n";
  const auto zone = host_time_zone(sources_);
  // Must stop the test here, since error() may not be read from a result that holds a value.
  ASSERT_FALSE(zone);
  const std::string& text = zone.error().text;
  EXPECT_NE(text.find("TZ=\"CET-1\""), std::string::npos) << text;
  EXPECT_NE(text.find("/etc/elsewhere"), std::string::npos) << text;
  EXPECT_NE(text.find("\"not a zone\""), std::string::npos) << text;

  // With the file gone, the message has to change from quoting its content to saying that it
  // cannot be read.
  fs::remove(dir_ / "timezone");
  sources_.tz = std::nullopt;
  const auto missing = host_time_zone(sources_);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("cannot be read"), std::string::npos) << missing.error().text;
}

TEST(HostUnixSeconds, IsTheSystemClockInWholeSeconds) {
  using namespace std::chrono;
  // Readings on both sides bracket the call, so the test also holds when a second ticks over in
  // between.
  const auto before = floor<seconds>(system_clock::now()).time_since_epoch().count();
  const auto now = host_unix_seconds();
  const auto after = floor<seconds>(system_clock::now()).time_since_epoch().count();
  ASSERT_TRUE(now);
  EXPECT_GE(*now, static_cast<std::uint64_t>(before));
  EXPECT_LE(*now, static_cast<std::uint64_t>(after));
}

// The station's name is the kernel's host name, as `hostname` prints it.
TEST(HostName, IsTheKernelsHostName) {
  std::ifstream kernel("/proc/sys/kernel/hostname");
  std::string expected;
  // Systems without this proc file skip the test; getline also drops the trailing newline, so the
  // names compare equal.
  if (!std::getline(kernel, expected)) GTEST_SKIP() << "no /proc/sys/kernel/hostname";
  EXPECT_EQ(host_name(), expected);
}

}  // namespace
}  // namespace velmora::platform
