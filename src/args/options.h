// The questionnaire's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::args {

enum class InstallMode : std::uint8_t { Standard, LocalStandalone };

// Wi-Fi hotspot name and passphrase (at least 8 bytes of UTF-8).
struct HotspotCredentials {
  std::string ssid;
  std::string password;

  friend bool operator==(const HotspotCredentials&, const HotspotCredentials&) = default;
};

// The boot logo to write: one of the two carried images, or a host file.
struct BootLogo {
  enum class Kind : std::uint8_t { Default, Minimal, Custom };
  Kind kind = Kind::Default;
  std::string path;  // the host file as typed, for Custom only

  friend bool operator==(const BootLogo&, const BootLogo&) = default;
};

// Values for the app's settings file; the file's keys are the camel-case forms of these names.
struct AppSettings {
  std::optional<std::string> name;
  bool qr_on_start = true;
  bool show_wifi_info = true;
  std::uint8_t history_length = 20;
  std::uint8_t auto_shutdown = 5;  // minutes of inactivity; 0 turns the feature off

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// An absent member leaves that aspect of the device untouched.
struct InstallOptions {
  InstallMode mode = InstallMode::Standard;
  std::optional<HotspotCredentials> hotspot;
  std::optional<BootLogo> boot_logo;
  std::optional<AppSettings> app_settings;

  friend bool operator==(const InstallOptions&, const InstallOptions&) = default;
};

}  // namespace velmora::args
