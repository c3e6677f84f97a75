/*
 * Runs command lines against simulated displays and compares their output, error text and exit
 * status, along with the state they leave behind. display() supplies the common device: a WebView
 * with a factory copy, a stock WebView and the app. A test adjusts that DeviceSpec, builds a
 * DeviceModel from it and sends lines through run_shell; what changed is then read back from the
 * model or by a further command. Wordings are compared literally, since they differ between
 * Android 11 and 12 and between the two output streams.
 */
#include "devicesim/shell.h"

#include <gtest/gtest.h>

namespace devicesim {
namespace {

// Leaves the activity, receiver and permission lists unset, so that such a package accepts any
// class and requests every permission.
PackageSpec package(std::string name, std::string version) {
  PackageSpec p;
  p.name = std::move(name);
  p.version_name = std::move(version);
  return p;
}

// The app is added last on purpose for the owner tests, which remove it with pop_back; another
// package must go in before it.
DeviceSpec display(const std::string& android = "11") {
  DeviceSpec spec;
  spec.android = android;
  // Having a factory version as well makes this package appear with two versions in a dump.
  PackageSpec webview = package("com.google.android.webview", "110.0.5481.154");
  webview.factory_version_name = "83.0.4103.120";
  spec.packages.push_back(webview);
  PackageSpec stock = package("com.android.webview", "83.0");
  stock.system = true;
  spec.packages.push_back(stock);
  PackageSpec app = package("io.velmora.epaper", "2.1.0");
  app.activities = std::vector<std::string>{"io.velmora.epaper.MainActivity"};
  app.receivers = std::vector<std::string>{"io.velmora.epaper.DeviceOwnerReceiver"};
  spec.packages.push_back(app);
  return spec;
}

// Used where a stack trace follows the message. Without a newline, find gives npos and substr
// returns the whole text.
std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// Both streams are compared in full, so a message that moves from one stream to the other fails
// the case.
struct ToolCase {
  const char* command;
  const char* out;
  const char* err;
  int status;
};

TEST(Shell, ToolsAnswerOnAndroidsStreams) {
  // The expected date can be worked out by hand: 1700000000 seconds are 19675 full days and 80000
  // seconds, and 80000 seconds are 22:13:20. "am start" shortens the class to ".MainActivity" in
  // its first line, but its error spells the class out in full.
  const std::vector<ToolCase> cases = {
      {"getprop ro.product.brand", "rockchip\n", "", 0},
      {"getprop no.such.property", "\n", "", 0},
      {"setprop persist.sys.locale fr-CH", "", "", 0},
      {"setprop ro.serialno X", "",
       "Failed to set property 'ro.serialno' to 'X'.\nSee dmesg for error reason.\n", 1},
      {"settings put global auto_time 1", "", "", 0},
      {"settings get global no_such_key", "null\n", "", 0},
      {"am force-stop com.example.papyrix", "", "", 0},
      {"am start -n io.velmora.epaper/io.velmora.epaper.MainActivity",
       "Starting: Intent { cmp=io.velmora.epaper/.MainActivity }\n", "", 0},
      {"am start -n com.example.none/.Main", "Starting: Intent { cmp=com.example.none/.Main }\n",
       "Error type 3\nError: Activity class {com.example.none/com.example.none.Main} does not "
       "exist.\n",
       1},
      {"pm uninstall --user 0 com.example.none", "Failure [not installed for 0]\n", "", 1},
      {"pm grant io.velmora.epaper android.permission.ACCESS_FINE_LOCATION", "", "", 0},
      {"input keyevent 20", "", "", 0},
      {"input text abc", "", "", 0},
      {"date @1700000000", "Tue Nov 14 22:13:20 GMT 2023\n", "", 0},
      {"mkdir -p /sdcard/Android/media/io.velmora.epaper", "", "", 0},
      {"mkdir /sdcard/Android", "", "mkdir: '/sdcard/Android': File exists\n", 1},
      {"chmod 666 /sdcard/none", "", "chmod: /sdcard/none: No such file or directory\n", 1},
      {"pm list packages velmora", "package:io.velmora.epaper\n", "", 0},
      {"nosuch arg", "", "/system/bin/sh: nosuch: inaccessible or not found\n", 127},
      {"/system/bin/getprop ro.build.version.release", "11\n", "", 0},
  };
  for (const auto& c : cases) {
    // A new device for each case keeps a property, directory or clock set by one from reaching the
    // next.
    DeviceModel model(display());
    const ShellResult r = run_shell(model, c.command);
    EXPECT_EQ(r.out(), c.out) << c.command;
    EXPECT_EQ(r.err(), c.err) << c.command;
    EXPECT_EQ(r.exit_status, c.status) << c.command;
  }
}

TEST(Shell, DumpListsTheUpdatedCopyBeforeTheFactoryCopy) {
  DeviceModel model(display());
  const std::string dump = run_shell(model, "pm dump com.google.android.webview").out();
  // The indentation and line end in the search text pin the whole line, so a longer version with
  // the same start would not match.
  const auto first = dump.find("    versionName=110.0.5481.154\n");
  const auto second = dump.find("    versionName=83.0.4103.120\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  // The order matters to a reader that takes the first versionName as the installed version.
  EXPECT_LT(first, second);
  // A package that is not installed must give no versionName at all, since a reader would take one
  // as proof that it is there.
  EXPECT_EQ(run_shell(model, "pm dump com.example.none").out().find("versionName="),
            std::string::npos);
  // A prefix is not a package: com.android.webview must not match com.android.webview.dev.
  EXPECT_EQ(run_shell(model, "pm list packages webview").out(),
            "package:com.android.webview\npackage:com.google.android.webview\n");
}

// BLUETOOTH_CONNECT came with Android 12, so release 11 reports it as unknown while 12 grants it.
// INTERNET is known to both but is granted at install time, so "pm grant" refuses it with a
// different exception.
TEST(Shell, PermissionRefusalsFollowTheRelease) {
  DeviceModel eleven(display("11"));
  const ShellResult unknown =
      run_shell(eleven, "pm grant io.velmora.epaper android.permission.BLUETOOTH_CONNECT");
  EXPECT_EQ(unknown.out(), "");
  // rfind with position 0 can match only at the very start, which makes it a starts-with test; the
  // frames of the stack trace after "at" are left open.
  EXPECT_EQ(unknown.err().rfind("Exception occurred while executing 'grant':\n"
                                "java.lang.IllegalArgumentException: Unknown permission: "
                                "android.permission.BLUETOOTH_CONNECT\n\tat ",
                                0),
            0u)
      << unknown.err();
  const ShellResult fixed =
      run_shell(eleven, "pm grant io.velmora.epaper android.permission.INTERNET");
  EXPECT_NE(fixed.err().find("java.lang.SecurityException: Permission android.permission.INTERNET "
                             "requested by io.velmora.epaper is not a changeable permission type"),
            std::string::npos);

  DeviceModel twelve(display("12"));
  // Success is silent on both streams, so the grant itself is checked in the package's state
  // below.
  EXPECT_EQ(
      run_shell(twelve, "pm grant io.velmora.epaper android.permission.BLUETOOTH_CONNECT").merged(),
      "");
  EXPECT_TRUE(twelve.package("io.velmora.epaper")
                  ->granted_permissions.count("android.permission.BLUETOOTH_CONNECT"));
}

// A package file here is a JSON descriptor with the name, version and, where needed, the library
// the package depends on. The steps build on one another: the same WebView install fails first and
// succeeds once the library is there.
TEST(Shell, InstallsPackageDescriptors) {
  DeviceModel model(display());
  // Puts the files straight into the device's file table, which spares the test a push.
  model.with_state([](DeviceState& s) {
    s.files["/data/local/tmp/trichrome-121.apk"].bytes =
        R"({"package":"com.google.android.trichromelibrary","version_name":"121.0.6167.178"})";
    s.files["/data/local/tmp/webview-121.apk"].bytes =
        R"({"package":"com.google.android.webview","version_name":"121.0.6167.178",
            "uses_library":"com.google.android.trichromelibrary"})";
    s.files["/data/local/tmp/broken.apk"].bytes = "PK\x03\x04 truncated";
  });
  // The WebView needs its library first.
  EXPECT_EQ(run_shell(model, "pm install -r /data/local/tmp/webview-121.apk").out(),
            "Failure [INSTALL_FAILED_MISSING_SHARED_LIBRARY: Package com.google.android.webview "
            "requires unavailable static shared library com.google.android.trichromelibrary; "
            "failing!]\n");
  EXPECT_EQ(run_shell(model, "pm install -r /data/local/tmp/trichrome-121.apk").out(), "Success\n");
  EXPECT_EQ(run_shell(model, "pm install -r /data/local/tmp/webview-121.apk").out(), "Success\n");
  const std::string dump = run_shell(model, "pm dump com.google.android.webview").out();
  // The update goes in front and the factory copy stays. If the new version were missing, find
  // would give npos, the largest value, and the comparison would fail.
  EXPECT_LT(dump.find("versionName=121.0.6167.178"), dump.find("versionName=83.0.4103.120"));

  const ShellResult missing = run_shell(model, "pm install -r /data/local/tmp/none.apk");
  EXPECT_EQ(first_line(missing.err()), "Error: Unable to open file: /data/local/tmp/none.apk");
  const ShellResult broken = run_shell(model, "pm install -r /data/local/tmp/broken.apk");
  EXPECT_EQ(broken.err(), "Error: Failed to parse APK file: /data/local/tmp/broken.apk\n");

  const std::string app = R"({"package":"io.velmora.epaper","version_name":"2.2.0"})";
  // -S must carry the exact byte count of the input. The quotes around install disappear when the
  // line is split, so both the size check and the shell still recognise the command.
  const std::string line = "cmd package 'install' -S " + std::to_string(app.size());
  EXPECT_EQ(streamed_install_size(line), app.size());
  EXPECT_EQ(run_shell(model, line, app).merged(), "Success\n");
  EXPECT_EQ(model.package("io.velmora.epaper")->version_name, "2.2.0");
  // "junk" is exactly 4 bytes long, so the announced size is right and the refusal is due to the
  // content.
  EXPECT_EQ(run_shell(model, "cmd package install -S 4", "junk").merged().rfind("Failure [", 0),
            0u);
}

// The nullopt cases are, in turn, a missing size, a size with a letter in it, a package command
// that installs nothing, and an install that is not alone on its line.
TEST(Shell, StreamedInstallSizeOnlyForInstallCommands) {
  EXPECT_EQ(streamed_install_size("cmd package install -S 12"), 12u);
  EXPECT_EQ(streamed_install_size("pm install -r -S 7"), 7u);
  EXPECT_EQ(streamed_install_size("cmd package 'install' -S"), std::nullopt);
  EXPECT_EQ(streamed_install_size("cmd package install -S 1x"), std::nullopt);
  EXPECT_EQ(streamed_install_size("cmd package list packages"), std::nullopt);
  EXPECT_EQ(streamed_install_size("echo; cmd package install -S 3"), std::nullopt);
}

// setup changes the display() spec before the device is built. err_prefix is compared only with
// the start of standard error, because stack traces or usage text may follow.
struct OwnerCase {
  const char* name;
  std::string android;
  std::function<void(DeviceSpec&)> setup;
  const char* err_prefix;  // "" expects success
};

// Release 11 prints the bare exception, while 12 puts "Exception occurred while executing" in
// front. The accounts message also ends with a full stop only on 12, so a client that compares the
// whole line needs both forms.
TEST(Shell, DeviceOwnerWordings) {
  const char* kCmd = "dpm set-device-owner io.velmora.epaper/.DeviceOwnerReceiver";
  const std::vector<OwnerCase> cases = {
      {"already set, 11", "11", [](DeviceSpec& s) { s.device_owner = "a.b/.R"; },
       "java.lang.IllegalStateException: Trying to set the device owner, but device owner is "
       "already set.\n\tat "},
      {"already set, 12", "12", [](DeviceSpec& s) { s.device_owner = "a.b/.R"; },
       "Exception occurred while executing 'set-device-owner':\njava.lang.IllegalStateException: "
       "Trying to set the device owner, but device owner is already set.\n"},
      {"already set, newer wording", "12",
       [](DeviceSpec& s) {
         s.device_owner = "a.b/.R";
         // This wording names both components, with the short owner "a.b/.R" written out as
         // a.b/a.b.R.
         s.owner_wording = OwnerWording::Newer;
       },
       "Exception occurred while executing 'set-device-owner':\njava.lang.IllegalStateException: "
       "Trying to set the device owner (ComponentInfo{io.velmora.epaper/"
       "io.velmora.epaper.DeviceOwnerReceiver}), but device owner (ComponentInfo{a.b/a.b.R}) is "
       "already set.\n"},
      {"accounts, 11", "11", [](DeviceSpec& s) { s.accounts = 1; },
       "java.lang.IllegalStateException: Not allowed to set the device owner because there are "
       "already some accounts on the device\n"},
      {"accounts, 12", "12", [](DeviceSpec& s) { s.accounts = 2; },
       "Exception occurred while executing 'set-device-owner':\njava.lang.IllegalStateException: "
       "Not allowed to set the device owner because there are already some accounts on the "
       "device.\n"},
      {"app missing, 11", "11", [](DeviceSpec& s) { s.packages.pop_back(); }, "usage: dpm"},
      {"first owner, 11", "11", [](DeviceSpec&) {}, ""},
      {"first owner, 12", "12", [](DeviceSpec&) {}, ""},
  };
  for (const auto& c : cases) {
    DeviceSpec spec = display(c.android);
    // Must come before the model is built, because the model starts from the spec.
    c.setup(spec);
    DeviceModel model(spec);
    const ShellResult r = run_shell(model, kCmd);
    if (std::string(c.err_prefix).empty()) {
      EXPECT_EQ(r.out(),
                "Success: Device owner set to package ComponentInfo{io.velmora.epaper/"
                "io.velmora.epaper.DeviceOwnerReceiver}\nActive admin set to component "
                "{io.velmora.epaper/io.velmora.epaper.DeviceOwnerReceiver}\n")
          << c.name;
      EXPECT_EQ(r.err(), "") << c.name;
      // The command gave the short ".DeviceOwnerReceiver"; the stored owner has the class in full.
      EXPECT_EQ(model.device_owner()->flat(),
                "io.velmora.epaper/io.velmora.epaper.DeviceOwnerReceiver");
    } else {
      EXPECT_EQ(r.out(), "") << c.name;
      EXPECT_EQ(r.err().rfind(c.err_prefix, 0), 0u) << c.name << ": " << r.err();
    }
  }
  // The table only checks that the answer for a missing app starts with the usage text. This
  // repeats the case to find the actual error, which stands on a later line.
  DeviceSpec spec = display();
  spec.packages.pop_back();
  DeviceModel model(spec);
  EXPECT_NE(run_shell(model, kCmd)
                .err()
                .find("\nError: Unknown admin: ComponentInfo{io.velmora.epaper/"
                      "io.velmora.epaper.DeviceOwnerReceiver}\n"),
            std::string::npos);
}

// Walks through the replacement of a development build as owner: the new owner is refused,
// removing the old owner's admin clears the ownership, and the same command then succeeds.
TEST(Shell, DevelopmentOwnerIsReplacedAfterRemovingItsAdmin) {
  DeviceSpec spec = display();
  spec.device_owner = "io.velmora.epaper.dev/io.velmora.epaper.DeviceOwnerReceiver";
  // The true marks the admin as test-only, which is what lets dpm remove it; the second admin
  // lacks it and is refused.
  spec.admins.push_back({"io.velmora.epaper.dev/io.velmora.epaper.DeviceOwnerReceiver", true});
  spec.admins.push_back({"com.example.mdm/.Admin", false});
  DeviceModel model(spec);
  const std::string dump = run_shell(model, "dumpsys device_policy").out();
  EXPECT_NE(dump.find("  Device Owner: \n    admin=ComponentInfo{io.velmora.epaper.dev/"
                      "io.velmora.epaper.DeviceOwnerReceiver}\n"),
            std::string::npos);
  EXPECT_NE(run_shell(model, "dpm set-device-owner io.velmora.epaper/.DeviceOwnerReceiver")
                .err()
                .find("device owner is already set"),
            std::string::npos);

  EXPECT_EQ(first_line(run_shell(model, "dpm remove-active-admin com.example.mdm/.Admin").err()),
            "java.lang.SecurityException: Attempt to remove non-test admin "
            "ComponentInfo{com.example.mdm/com.example.mdm.Admin} 0");
  EXPECT_EQ(run_shell(model,
                      "dpm remove-active-admin "
                      "io.velmora.epaper.dev/io.velmora.epaper.DeviceOwnerReceiver")
                .out(),
            "Success: Admin removed ComponentInfo{io.velmora.epaper.dev/"
            "io.velmora.epaper.DeviceOwnerReceiver}\n");
  EXPECT_FALSE(model.device_owner());
  // com.example.mdm is still an admin at this point, so "admin=ComponentInfo" in the dump stands
  // for the owner only.
  EXPECT_EQ(run_shell(model, "dumpsys device_policy").out().find("admin=ComponentInfo"),
            std::string::npos);
  EXPECT_EQ(run_shell(model, "dpm set-device-owner io.velmora.epaper/.DeviceOwnerReceiver").err(),
            "");
}

// Uses the device's command log to show which parts of a line ran as commands and which were only
// text.
TEST(Shell, MetacharactersOutsideQuotesRunCommands) {
  DeviceModel model(display());
  // What a client that forgets to quote would send: the rest runs as commands.
  run_shell(model, "input text my;setprop persist.injected 1 && echo $(getprop ro.serialno)");
  const auto commands = model.snapshot().commands;
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0], (std::vector<std::string>{"input", "text", "my"}));
  EXPECT_EQ(commands[1], (std::vector<std::string>{"setprop", "persist.injected", "1"}));
  // getprop is logged before echo because the substitution runs while echo's words are being
  // expanded; its output then appears as echo's argument.
  EXPECT_EQ(commands[2], (std::vector<std::string>{"getprop", "ro.serialno"}));
  EXPECT_EQ(commands[3], (std::vector<std::string>{"echo", "VLM4330A0001"}));
  EXPECT_EQ(model.property("persist.injected"), "1");

  // Quoted as the installer quotes, the same text is typed and nothing else runs.
  DeviceModel quoted(display());
  // Inside single quotes nothing is special. The sequence '\'' closes the quote, adds a literal
  // quote and opens it again, so the typed text ends in 's.
  run_shell(quoted, "input text 'my;setprop persist.injected 1 && echo $(x)'\\''s'");
  const DeviceState s = quoted.snapshot();
  ASSERT_EQ(s.commands.size(), 1u);
  ASSERT_EQ(s.input.size(), 1u);
  EXPECT_EQ(s.input[0].text, "my;setprop persist.injected 1 && echo $(x)'s");
  EXPECT_EQ(quoted.property("persist.injected"), "");
}

// "%s" stands for a space in the text of "input text", and words after the first are ignored:
// "Office%sWiFi second" types "Office WiFi".
TEST(Shell, InputTextTypesOnlyItsFirstWord) {
  DeviceModel model(display("11"));
  run_shell(model, "input text Office%sWiFi second");
  EXPECT_EQ(model.snapshot().input.back().text, "Office WiFi");
  const ShellResult r = run_shell(model, "input text 'Caf\xc3\xa9'");
  EXPECT_EQ(first_line(r.err()),
            "java.lang.NullPointerException: Attempt to get length of null array");
  // Still the one entry from the first command: text with a character outside ASCII fails as a
  // whole and types nothing.
  EXPECT_EQ(model.snapshot().input.size(), 1u);
}

TEST(Shell, RedirectionsPipesAndLists) {
  DeviceModel model(display());
  // The first echo creates the file and the second appends to it; with a plain ">" in both places
  // only "there" would be left.
  EXPECT_EQ(run_shell(model, "echo hi > /sdcard/f; echo there >> /sdcard/f; cat < /sdcard/f").out(),
            "hi\nthere\n");
  EXPECT_EQ(run_shell(model, "echo x > /system/f").err(),
            "/system/bin/sh: can't create /system/f: Permission denied\n");
  // The error text is discarded, but the status 127 still reaches the next command through "$?".
  EXPECT_EQ(run_shell(model, "nosuch 2>/dev/null; echo $?").merged(), "127\n");
  // Standard output already leads into the pipe when "2>&1" copies it, so the error text reaches
  // cat and comes back on standard output.
  EXPECT_EQ(run_shell(model, "nosuch 2>&1 | cat").out(),
            "/system/bin/sh: nosuch: inaccessible or not found\n");
  EXPECT_EQ(run_shell(model, "false && echo no || echo yes").merged(), "yes\n");
  EXPECT_EQ(run_shell(model, "echo 'a").err(), "/system/bin/sh: no closing quote\n");
}

TEST(Shell, FilesKeepTheirModes) {
  DeviceModel model(display());
  run_shell(model,
            "mkdir -p /sdcard/Android/media/io.velmora.epaper && echo '{}' > "
            "/sdcard/Android/media/io.velmora.epaper/settings.json && chmod 666 "
            "/sdcard/Android/media/io.velmora.epaper/settings.json");
  // Written under /sdcard and read back under /storage/emulated/0: both names must lead to the
  // same file.
  auto file = model.file("/storage/emulated/0/Android/media/io.velmora.epaper/settings.json");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->bytes, "{}\n");
  // A redirection creates files with mode 0660, so 0666 shows that chmod took effect.
  EXPECT_EQ(file->mode, 0666u);
  EXPECT_EQ(run_shell(model, "mkdir -p /system/x").err(),
            "mkdir: '/system/x': Permission denied\n");
}

TEST(Shell, DateIsSetOrRefused) {
  DeviceModel model(display());
  run_shell(model, "date @1700000000");
  EXPECT_EQ(model.snapshot().clock_set, 1700000000);
  DeviceSpec spec = display();
  spec.refuse_date = true;
  DeviceModel refused(spec);
  const ShellResult r = run_shell(refused, "date @1700000000");
  EXPECT_EQ(r.err(), "date: cannot set date: Operation not permitted\n");
  // The refused command still prints the requested date on standard output, so output alone does
  // not prove that the clock was set.
  EXPECT_EQ(r.out(), "Tue Nov 14 22:13:20 GMT 2023\n");
  EXPECT_FALSE(refused.snapshot().clock_set);
}

}  // namespace
}  // namespace devicesim
