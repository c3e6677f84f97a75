// The Windows executable as a file: console subsystem, statically linked, and carrying the
// application manifest. Needs no Wine, only the Windows build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "pe_image.h"

namespace winetest {
namespace {

constexpr std::uint32_t kRtManifest = 24;
constexpr std::uint16_t kConsoleSubsystem = 3;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The start tag of the first `tag` element whose text contains `marker`, or "".
std::string element_with(const std::string& xml, const std::string& tag,
                         const std::string& marker) {
  for (std::size_t at = xml.find("<" + tag); at != std::string::npos;
       at = xml.find("<" + tag, at + 1)) {
    const std::string element = xml.substr(at, xml.find('>', at) - at + 1);
    if (element.find(marker) != std::string::npos) return element;
  }
  return "";
}

class WindowsExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = PeImage::load(VELMORA_WINDOWS_INSTALLER);
    ASSERT_TRUE(loaded) << loaded.error()
                        << " (build the Windows tree first: scripts/build windows)";
    image_ = std::move(*loaded);
  }
  std::optional<PeImage> image_;
};

TEST_F(WindowsExecutable, IsAConsoleProgram) {
  EXPECT_EQ(image_->subsystem(), kConsoleSubsystem);
}

// A DLL that is missing at start fails silently under Wine and with a dialog box on Windows;
// the MinGW runtime is linked in, and every import exists from Windows 7 on, which the manifest
// claims. mswsock.dll carries the socket extensions (AcceptEx) that the station's web server's
// asio uses; Windows has had it since NT 4.
TEST_F(WindowsExecutable, ImportsOnlySystemLibrariesOfWindows7) {
  static const std::vector<std::string> kWindows7 = {
      "kernel32.dll", "msvcrt.dll", "advapi32.dll", "user32.dll",   "crypt32.dll",
      "winhttp.dll",  "ws2_32.dll", "ole32.dll",    "oleaut32.dll", "shell32.dll",
      "bcrypt.dll",   "ntdll.dll",  "mswsock.dll"};
  const auto imports = image_->imported_dlls();
  EXPECT_FALSE(imports.empty());
  for (const std::string& dll : imports) {
    EXPECT_TRUE(std::find(kWindows7.begin(), kWindows7.end(), lower(dll)) != kWindows7.end())
        << dll << " is imported";
  }
}

TEST_F(WindowsExecutable, CarriesTheManifestAsResourceOne) {
  EXPECT_EQ(image_->resource_ids(kRtManifest), std::vector<std::uint32_t>{1});
  const auto manifests = image_->resources(kRtManifest, 1);
  ASSERT_EQ(manifests.size(), 1u);
  const std::string source = read_file(VELMORA_MANIFEST_SOURCE);
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(manifests.front(), source);
}

TEST_F(WindowsExecutable, ManifestSettings) {
  const auto manifests = image_->resources(kRtManifest, 1);
  ASSERT_EQ(manifests.size(), 1u);
  const std::string& xml = manifests.front();

  struct Expected {
    std::string tag, marker;
    std::vector<std::string> fragments;
  };
  const std::vector<Expected> cases = {
      {"assemblyIdentity",
       "Velmora",
       {R"(name="Velmora Android Installer")", R"(version="0.1.0.0")", R"(type="win32")"}},
      {"assemblyIdentity",
       "Common-Controls",
       {R"(name="Microsoft.Windows.Common-Controls")", R"(version="6.0.0.0")",
        R"(processorArchitecture="*")", R"(publicKeyToken="6595b64144ccf1df")", R"(language="*")",
        R"(type="win32")"}},
      {"requestedExecutionLevel", "", {R"(level="asInvoker")", R"(uiAccess="false")"}},
      {"maxversiontested", "", {R"(Id="10.0.18362.1")"}},
  };
  for (const Expected& c : cases) {
    const std::string element = element_with(xml, c.tag, c.marker);
    ASSERT_FALSE(element.empty()) << "no <" << c.tag << "> with " << c.marker;
    for (const std::string& fragment : c.fragments) {
      EXPECT_NE(element.find(fragment), std::string::npos) << element << " lacks " << fragment;
    }
  }

  // Element text with the namespace each setting is read from.
  const std::vector<std::string> settings = {
      R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)",
      R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">permonitorv2</dpiAwareness>)",
      R"(<printerDriverIsolation xmlns="http://schemas.microsoft.com/SMI/2011/WindowsSettings">true</printerDriverIsolation>)",
      R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
      R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)",
      // Windows 7, 8, 8.1 and 10.
      R"(<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)",
      R"(<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>)",
      R"(<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>)",
      R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
  };
  for (const std::string& setting : settings) {
    EXPECT_NE(xml.find(setting), std::string::npos) << "missing " << setting;
  }
}

}  // namespace
}  // namespace winetest
