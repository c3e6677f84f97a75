#include "devicesim/tether_screen.h"

#include <gtest/gtest.h>

#include "devicesim/shell.h"

namespace devicesim {
namespace {

// The installer's tethering walk, one device command per step, with edits applied by `vary`.
std::vector<std::string> tethering_commands(const std::string& ssid, const std::string& password) {
  std::vector<std::string> c = {"am start -n com.android.settings/.TetherSettings"};
  auto keys = [&](std::initializer_list<int> codes) {
    for (int code : codes) c.push_back("input keyevent " + std::to_string(code));
  };
  auto deletes = [&] {
    for (int i = 0; i < 20; ++i) keys({67});
  };
  keys({20, 66, 20, 66});
  deletes();
  c.push_back("input text '" + ssid + "'");
  keys({66, 22, 66});
  keys({20, 20, 66});
  deletes();
  c.push_back("input text '" + password + "'");
  keys({66, 22, 66});
  return c;
}

std::pair<std::string, std::string> walk(const std::vector<std::string>& commands,
                                         DeviceSpec spec = {}) {
  DeviceModel model(spec);
  for (const auto& command : commands) {
    const ShellResult r = run_shell(model, command);
    EXPECT_EQ(r.err(), "") << command;
  }
  return model.hotspot();
}

TEST(TetherScreen, TheInstallersKeySequenceSetsBothFields) {
  EXPECT_EQ(walk(tethering_commands("Velmora Lobby", "s3cret-pass")),
            std::make_pair(std::string("Velmora Lobby"), std::string("s3cret-pass")));
  EXPECT_EQ(tethering_commands("a", "b").size(), 1u + 53u + 2u);
}

TEST(TetherScreen, WrongSequencesLeaveWrongFields) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> edit;
    std::pair<std::string, std::string> expected;
  };
  const std::string ssid = "NewName", password = "NewPassword1";
  auto key_at = [](std::vector<std::string>& c, std::size_t i, int code) {
    c[i] = "input keyevent " + std::to_string(code);
  };
  const std::vector<Case> cases = {
      // Without "right" the name dialog's Cancel button is pressed; the password still lands.
      {"no right after the name",
       [&](auto& c) { c.erase(c.begin() + 27); },
       {"AndroidAP_5F2A", password}},
      // One "down" too few on the hotspot page opens the security dialog instead.
      {"one down too few", [&](auto& c) { c.erase(c.begin() + 29); }, {ssid, "q8v2m4k9x1"}},
      // Without the start command nothing reaches the screen.
      {"screen never opened",
       [&](auto& c) { c.erase(c.begin()); },
       {"AndroidAP_5F2A", "q8v2m4k9x1"}},
      // Enter instead of the first down: the list row is not focused yet.
      {"enter before down", [&](auto& c) { key_at(c, 1, 66); }, {"AndroidAP_5F2A", "q8v2m4k9x1"}},
  };
  for (const auto& c : cases) {
    auto commands = tethering_commands(ssid, password);
    c.edit(commands);
    EXPECT_EQ(walk(commands), c.expected) << c.name;
  }
}

TEST(TetherScreen, TwentyDeletesLeaveTheHeadOfALongerEntry) {
  DeviceSpec spec;
  spec.tether_ssid = "ABCDEFGHIJKLMNOPQRSTUVWXY";   // 25 characters
  spec.tether_password = "0123456789012345678901";  // 22 characters
  EXPECT_EQ(walk(tethering_commands("Lobby", "password1"), spec),
            std::make_pair(std::string("ABCDELobby"), std::string("01password1")));
}

TEST(TetherScreen, ShortPasswordCannotBeSaved) {
  EXPECT_EQ(walk(tethering_commands("Lobby", "short")).second, "q8v2m4k9x1");
}

TEST(TetherScreen, DeleteRemovesWholeCharacters) {
  TetherScreen screen("Caf\xc3\xa9", "password");
  screen.open();
  for (int code : {kKeyDpadDown, kKeyEnter, kKeyDpadDown, kKeyEnter, kKeyDel}) screen.key(code);
  EXPECT_EQ(screen.dialog_text(), "Caf");
}

}  // namespace
}  // namespace devicesim
