#include "installer/provisioning.h"

#include <gtest/gtest.h>

namespace velmora::installer {
namespace {

TEST(SettingsJson, ExactBytesForTheFileTheAppReads) {
  struct Case {
    const char* label;
    const char* name;  // nullptr: absent
    bool qr, wifi;
    std::uint8_t history, shutdown;
    std::string json;
  };
  const Case cases[] = {
      {"name absent", nullptr, true, false, 20, 5,
       R"({"name":null,"qrOnStart":true,"showWifiInfo":false,"historyLength":20,"autoShutdown":5})"},
      {"zeros", "Lobby", false, true, 0, 0,
       R"({"name":"Lobby","qrOnStart":false,"showWifiInfo":true,"historyLength":0,"autoShutdown":0})"},
      {"maxima", "", true, true, 255, 255,
       R"({"name":"","qrOnStart":true,"showWifiInfo":true,"historyLength":255,"autoShutdown":255})"},
      {"escapes", "a\"b\\c\nd\te\bf\fg\rh\x01i\x1f", true, true, 20, 5,
       R"({"name":"a\"b\\c\nd\te\bf\fg\rh\u0001i\u001f","qrOnStart":true,"showWifiInfo":true,"historyLength":20,"autoShutdown":5})"},
      {"non-ASCII unescaped", "Z\xC3\xBCrich \xE6\x97\xA5", true, true, 20, 5,
       "{\"name\":\"Z\xC3\xBCrich \xE6\x97\xA5\",\"qrOnStart\":true,\"showWifiInfo\":true,"
       "\"historyLength\":20,\"autoShutdown\":5}"},
  };
  for (const auto& c : cases) {
    args::AppSettings settings;
    if (c.name != nullptr) settings.name = c.name;
    settings.qr_on_start = c.qr;
    settings.show_wifi_info = c.wifi;
    settings.history_length = c.history;
    settings.auto_shutdown = c.shutdown;
    EXPECT_EQ(settings_json(settings), c.json) << c.label;
  }
}

TEST(ModeJson, EnabledOnlyForLocalStandalone) {
  EXPECT_EQ(mode_json(args::InstallMode::LocalStandalone), R"({"enabled":true})");
  EXPECT_EQ(mode_json(args::InstallMode::Standard), R"({"enabled":false})");
}

TEST(Names, AppDataFolder) {
  EXPECT_EQ(app_data_folder("io.velmora.epaper"), "/sdcard/Android/media/io.velmora.epaper");
}

}  // namespace
}  // namespace velmora::installer
