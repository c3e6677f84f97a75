// The banner's title box and information lines and the final report, as text.
#include "app/screen.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

TEST(TitleBox, PlainAndColouredLayout) {
  const std::string rule = "+" + std::string(100, '-') + "+\n";
  const std::string blank = "|" + std::string(100, ' ') + "|\n";
  const std::string title = "Velmora Epaper Installer";  // 24 columns: 38 blanks each side
  const std::string plain = "\n" + rule + blank + "|" + std::string(38, ' ') + title +
                            std::string(38, ' ') + "|\n" + blank + rule + "\n";
  EXPECT_EQ(title_box(title, false), plain);

  const std::string coloured = "\n" + rule + blank + "|" + std::string(38, ' ') +
                               "\x1b[34m\x1b[1m" + title + "\x1b[0m" + std::string(38, ' ') +
                               "|\n" + blank + rule + "\n";
  EXPECT_EQ(title_box(title, true), coloured);
}

TEST(TitleBox, OddRemainderGoesAfterAndOverlongTitleGetsNoPadding) {
  EXPECT_NE(title_box("abc", false)
                .find("|" + std::string(48, ' ') + "abc" + std::string(49, ' ') + "|\n"),
            std::string::npos);
  const std::string wide(120, 'x');
  EXPECT_NE(title_box(wide, false).find("|" + wide + "|\n"), std::string::npos);
}

TEST(InfoLine, MarkerBlankTextInDimStyle) {
  EXPECT_EQ(info_line("Hello.", false, false), "\xE2\x81\x9B  Hello.\n");
  EXPECT_EQ(info_line("Hello.", false, true), "\xF0\x9F\x92\xA1 Hello.\n");
  EXPECT_EQ(info_line("Hello.", true, false), "\xE2\x81\x9B  \x1b[2mHello.\x1b[0m\n");
}

TEST(FinalReport, SuccessAndFailureLines) {
  EXPECT_EQ(final_report(Result<void>{}, false, false),
            "\n Installation completed successfully!\n");
  EXPECT_EQ(final_report(Result<void>{}, true, true),
            "\n\xE2\x9C\x85 \x1b[32m\x1b[1mInstallation completed successfully!\x1b[0m\n");
  const Result<void> failed = fail(InstallerError::installer_not_found("rockchip", "X", "11"));
  EXPECT_EQ(final_report(failed, false, false),
            "\n Installation failed:\nThis device isn't supported for installation: rockchip X "
            "(v11)\n");
  EXPECT_EQ(final_report(failed, true, true),
            "\n\xE2\x9D\x8C \x1b[31m\x1b[1mInstallation failed:\x1b[0m\n\x1b[31mThis device "
            "isn't supported for installation: rockchip X (v11)\x1b[0m\n");
}

// The report names what the display said, shown and never interpreted; its own line breaks stay.
TEST(FinalReport, DisplayTextIsShownNotInterpreted) {
  const Result<void> unsupported = fail(InstallerError::installer_not_found("Acme\x1b]0;owned\x07",
                                                                            "TV\xC2\x9B"
                                                                            "2J\xE2\x80\xAE",
                                                                            "9\x1b[2J"));
  EXPECT_EQ(final_report(unsupported, false, false),
            "\n Installation failed:\nThis device isn't supported for installation: "
            "Acme\\x1b]0;owned\\x07 TV<U+009B>2J<U+202E> (v9\\x1b[2J)\n");
  const Result<void> refused = fail(InstallerError::pm_error(
      "install_package", "/data/local/tmp/a.apk", "Failure\x1b[2J\r\nline two"));
  EXPECT_EQ(final_report(refused, false, false),
            "\n Installation failed:\nPackage manager error: install_package "
            "(/data/local/tmp/a.apk)\nFailure\\x1b[2J\\r\nline two\n");
}

}  // namespace
}  // namespace velmora::app
