// The questionnaire's question and menu texts, shared by the prompts and by the transcript of an
// answers file so that both leave the same lines.
#pragma once

#include <string>
#include <string_view>

namespace velmora::args {

inline constexpr std::string_view kModeQuestion = "Select installation mode";
inline const std::string kModeItems[] = {"Standard Velmora installation",
                                         "Local standalone installation"};
inline constexpr std::string_view kNameQuestion = "Enter a name for your device";

inline constexpr std::string_view kHotspotGate =
    "Would you like to set up the hotspot credentials?";
inline constexpr std::string_view kSsidQuestion = "Enter Hotspot SSID";
inline constexpr std::string_view kPasswordQuestion = "Enter Hotspot password";

inline constexpr std::string_view kBootLogoGate = "Would you like to customize the boot logo?";
inline constexpr std::string_view kBootLogoQuestion = "Select a boot logo";
inline const std::string kBootLogoItems[] = {"Default logo", "Minimal logo", "Custom logo"};
inline constexpr std::string_view kLogoAdvice[] = {
    "The logo should be a JPEG image with a resolution of 3200x1800 pixels.",
    "The image should be in landscape orientation and black and white colors."};
inline constexpr std::string_view kLogoPathQuestion = "Enter the path to your custom boot logo";

inline constexpr std::string_view kSettingsGate = "Would you like to configure the app settings?";
inline constexpr std::string_view kQrQuestion =
    "Would you like to show a QR code on startup for easy remote connection?";
inline constexpr std::string_view kWifiQuestion =
    "Would you like to show Wi-Fi information on the device?";
inline constexpr std::string_view kMinutesQuestion =
    "Enter the number of minutes of inactivity before the device automatically shuts down (0 to "
    "disable)";

}  // namespace velmora::args
