#include "record/support_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::record {
namespace {

namespace fs = std::filesystem;

// One operation told to `capture`: the request, the reply in `pieces`, then its end.
void operation(SupportCapture& capture, std::string_view what,
               const std::vector<std::string>& pieces, std::string_view how) {
  capture.request(what);
  for (const auto& piece : pieces) capture.reply(piece);
  capture.ended(how);
}

bool holds(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(SupportLog, AnEntryNamesTheRequestTheReplyLinesAndTheEnd) {
  SupportCapture capture;
  operation(capture, "shell: getprop ro.product.model", {"BDL43", "30QL/00\n"}, "exit status 0");
  operation(capture, "push: /data/local/tmp/app.apk", {}, "OKAY, 42 bytes sent");
  const std::string text = capture.text();
  EXPECT_TRUE(holds(text, "] > shell: getprop ro.product.model\n< BDL4330QL/00\n= exit status 0\n"))
      << text;
  EXPECT_TRUE(holds(text, "] > push: /data/local/tmp/app.apk\n= OKAY, 42 bytes sent\n")) << text;
  EXPECT_LT(text.find("getprop"), text.find("push"));
  EXPECT_TRUE(text.starts_with("[+0.")) << text;
}

// A display's bytes reach the log only as visible escapes: nothing in it acts on a terminal or an
// editor that shows it.
TEST(SupportLog, TheDisplaysBytesAreEscaped) {
  SupportCapture capture;
  operation(capture, "shell: dumpsys", {std::string("\x1b[2J\xff\xe2\x80\xae\r\tok\0!", 14)},
            std::string("failed: \x1b]0;owned\x07"));
  const std::string text = capture.text();
  EXPECT_TRUE(holds(text, "< \\x1b[2J\\xff<U+202E>\\r\\tok\\x00!\n")) << text;
  EXPECT_TRUE(holds(text, "= failed: \\x1b]0;owned\\x07\n")) << text;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7f)) << static_cast<int>(byte);
  }
}

TEST(SupportLog, ThePasswordIsHiddenWhereverItAppears) {
  const std::string password = "it's s3cret";
  struct Case {
    const char* name;
    std::string what;
    std::vector<std::string> pieces;
    std::string how;
  };
  const Case cases[] = {
      {"quoted for the shell in a command",
       "shell: cmd wifi set-hotspot 'Lobby' wpa2 'it'\\''s s3cret'",
       {},
       "exit status 0"},
      {"echoed in a reply cut into pieces",
       "shell: cmd wifi status",
       {"pass: it", "'s s3", "cret\n"},
       "exit status 0"},
      {"straddling the reply limit", "shell: x", {std::string(60, 'a') + "it's s3cret"}, "ok"},
      {"in an error's diagnostic form", "shell: x", {}, "failed: AdbClient(\"it's s3cret\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SupportCapture capture(kSupportLogLimit, 64);
    capture.hide(password);
    operation(capture, c.what, c.pieces, c.how);
    const std::string text = capture.text();
    EXPECT_FALSE(holds(text, "s3cret")) << text;
    EXPECT_FALSE(holds(text, "s3")) << text;
    EXPECT_TRUE(holds(text, "[hid")) << text;
  }
}

TEST(SupportLog, EachReplyAndTheWholeLogAreBounded) {
  // One reply beyond its limit: its first bytes and a count of the rest.
  SupportCapture one(kSupportLogLimit, 100);
  operation(one, "shell: dumpsys device_policy", {std::string(1000, 'x'), std::string(500, 'y')},
            "exit status 0");
  EXPECT_TRUE(holds(one.text(), "< " + std::string(100, 'x') + "\n< [1400 more bytes not kept]\n"))
      << one.text();

  // Many operations: the latest kept whole within the limit, the oldest dropped and counted.
  SupportCapture many(2000, 100);
  for (int i = 0; i < 200; ++i) {
    operation(many, "shell: step " + std::to_string(i), {std::string(80, 'r')}, "exit status 0");
  }
  const std::string text = many.text();
  const std::size_t first_line = text.find('\n') + 1;
  EXPECT_TRUE(text.starts_with("[")) << text;
  EXPECT_TRUE(holds(text.substr(0, first_line), " earlier operations (")) << text;
  EXPECT_LE(text.size() - first_line, 2000u);
  EXPECT_GT(text.size() - first_line, 1500u);
  EXPECT_TRUE(holds(text, "> shell: step 199\n")) << text;
  EXPECT_FALSE(holds(text, "> shell: step 0\n")) << text;
}

// A run that ends while an operation is under way still shows it, and an end without a start is
// kept rather than lost.
TEST(SupportLog, AnOperationUnderWayOrUnannouncedIsKept) {
  SupportCapture capture;
  capture.ended("failed: no such file");
  capture.request("install: /tmp/app.apk (streamed to cmd package install)");
  capture.reply("Failure [INSTALL");
  const std::string text = capture.text();
  EXPECT_TRUE(holds(text, "(an operation whose start was not told)\n= failed: no such file\n"))
      << text;
  EXPECT_TRUE(holds(text, "< Failure [INSTALL\n= (still under way when the log was written)\n"))
      << text;
}

TEST(SupportLog, TheFileNameComesFromTheSerialMadeSafe) {
  struct Case {
    std::string serial;
    std::string name;
  };
  const Case cases[] = {
      {"VLM4330A0001", "VLM4330A0001-2026-12-16T091225Z.log"},
      {"127.0.0.1:5555", "127.0.0.1_5555-2026-12-16T091225Z.log"},
      {"[fd00::7]:5555", "_fd00__7__5555-2026-12-16T091225Z.log"},
      {"../../etc/passwd", ".._.._etc_passwd-2026-12-16T091225Z.log"},
      {"C:\\x\x1b\xc3\xa9", "C__x___-2026-12-16T091225Z.log"},
      {"", "unknown-2026-12-16T091225Z.log"},
      {std::string(100, 'A'), std::string(64, 'A') + "-2026-12-16T091225Z.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support_log_name(c.serial, 1797412345), c.name) << c.serial;
  }
}

TEST(SupportLog, WrittenBesideTheRecordWithItsHeader) {
  const fs::path folder =
      fs::temp_directory_path() / ("velmora-support-log-" + std::to_string(getpid()));
  fs::remove_all(folder);
  const std::string record_path = (folder / "state" / "installs.jsonl").string();

  InstallRecord record;
  record.unix_seconds = 1797412345;
  record.installer_version = "0.1.0";
  record.device = {"VLM/01", "rockchip", "BDL\x1b[2J", "11"};
  SupportCapture capture;
  operation(capture, "shell: getprop ro.serialno", {"VLM/01\n"}, "exit status 0");
  const auto written =
      write_support_log(record_path, record, "failed: Updating app: ADB request failed", capture);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written,
            (folder / "state" / "installs.jsonl.d" / "VLM_01-2026-12-16T091225Z.log").string());
  std::ifstream in(*written, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  EXPECT_TRUE(
      text.starts_with("Velmora installer support log\ndisplay: VLM/01 (rockchip "
                       "BDL\\x1b[2J, Android 11)\n"))
      << text;
  EXPECT_TRUE(
      holds(text, "ended: 2026-12-16T09:12:25Z, failed: Updating app: ADB request failed\n"))
      << text;
  EXPECT_TRUE(text.ends_with("] > shell: getprop ro.serialno\n< VLM/01\n= exit status 0\n"))
      << text;

  // A twin of the display (same serial, another port) failing in the same second keeps both logs.
  record.port = "1-1.3";
  const auto twin =
      write_support_log(record_path, record, "failed: Updating app: refused", capture);
  ASSERT_TRUE(twin) << twin.error().message();
  EXPECT_EQ(*twin,
            (folder / "state" / "installs.jsonl.d" / "VLM_01-2026-12-16T091225Z-2.log").string());
  std::ifstream twin_in(*twin, std::ios::binary);
  std::stringstream twin_bytes;
  twin_bytes << twin_in.rdbuf();
  EXPECT_TRUE(holds(twin_bytes.str(), "\nport: usb:1-1.3\n")) << twin_bytes.str();
  EXPECT_TRUE(fs::exists(*written));

  // A folder that cannot be made is an error naming it, never an exception.
  std::ofstream(folder / "blocked") << "a file, not a folder";
  const auto refused =
      write_support_log((folder / "blocked" / "installs.jsonl").string(), record, "", capture);
  EXPECT_FALSE(refused);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velmora::record
