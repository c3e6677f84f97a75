// Pinned APK signers end to end, through Debian's adb: the test package server serves APKs with
// real v2 and v3 blocks made by keys of this test, and the installer, given the pins in its
// environment, installs what a pinned key signed and refuses everything else before a byte of it
// reaches the display, naming the file, the digest found and the variable. Without pins the run
// installs as always, says so, and records the digests it found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "apk_signer.h"
#include "installer_session.h"
#include "scratch_folder.h"
#include "simulated_site.h"
#include "test_zip.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kApp = "io.velmora.epaper";
const std::string kWebview = "com.google.android.webview";
const std::string kTrichrome = "android/webview/v121/trichrome.apk";
const std::string kWebviewFile = "android/webview/v121/webview.apk";
const std::string kAppFile = "epaper/android/v2.2.0/velmora-epaper.apk";
const std::string kVariable = "VELMORA_TRUSTED_SIGNERS";

const apksign::TestKey& key_a() {
  static const auto key = apksign::TestKey::generate(apksign::KeyKind::EcP256, "Velmora test A");
  return key;
}

const apksign::TestKey& key_b() {
  static const auto key = apksign::TestKey::generate(apksign::KeyKind::Rsa2048, "Velmora test B");
  return key;
}

// An APK as the display reads it (the served descriptor as its first entry), unsigned.
std::string archive_of(const fs::path& descriptor_file) {
  return apksign::make_zip({{"AndroidManifest.json", read_file(descriptor_file)},
                            {"classes.dex", std::string(3000, 'd')}});
}

using Plan = std::vector<apksign::BlockPlan>;

Plan v2_v3(const apksign::TestKey& v2, const apksign::TestKey& v3) {
  return {{apksign::Scheme::V2, {{&v2}}}, {apksign::Scheme::V3, {{&v3}}}};
}

// How the test signs a served file: the blocks of `plan` (unsigned when empty); `damaged`: the
// certificate length of the first signer made to overrun what holds it, a block Android cannot
// read.
struct Signing {
  Plan plan;
  bool damaged = false;
};

// Replaces the file at `path` of the served folder `root` with its archive signed as `signing`
// says.
void sign_served(const fs::path& root, const std::string& path, const Signing& signing) {
  const fs::path file = root / path;
  const std::string zip = archive_of(file);
  if (signing.plan.empty()) return apksign::write_file(file, zip);
  apksign::SignedApk apk = apksign::sign_apk(zip, signing.plan);
  for (const apksign::LengthField& field : apk.lengths) {
    if (!signing.damaged || field.name.find("certificates") == std::string::npos) continue;
    apksign::put_le(apk.bytes, field.at, field.container_end - (field.at + field.width) + 1,
                    field.width);
    break;
  }
  apksign::write_file(file, apk.bytes);
}

struct Folder : ScratchFolder {
  Folder() : ScratchFolder("velmora-signers") {}
};

struct Outcome {
  tmuxharness::PlainRun plain;
  std::vector<nlohmann::json> record;
  devicesim::DeviceState state;
};

// Signs the served files as `signing` says (by key A, v2 and v3, where it says nothing) and runs
// the installer unattended with `pins` in VELMORA_TRUSTED_SIGNERS (unset when empty).
Outcome run_with(const std::string& pins, const std::map<std::string, Signing>& signing,
                 const std::function<void(InstallerSession&)>& prepare = {}) {
  Folder folder;
  const fs::path record = folder / "record.jsonl";
  const fs::path answers = folder.write("answers.json", R"({"mode": "standard"})");
  std::map<std::string, std::string> env;
  if (!pins.empty()) env[kVariable] = pins;
  InstallerSession session({.args = {"--answers", answers.string(), "--record", record.string()},
                            .env = env,
                            .start_installer = false,
                            .real_adb_server = true});
  for (const std::string& path : {kTrichrome, kWebviewFile, kAppFile}) {
    const auto found = signing.find(path);
    sign_served(session.package_root(), path,
                found == signing.end() ? Signing{v2_v3(key_a(), key_a())} : found->second);
  }
  if (prepare) prepare(session);
  Outcome run;
  run.plain = tmuxharness::run_plain(session.command(), session.environment());
  run.record = record_lines(record);
  run.state = session.device().snapshot();
  return run;
}

// Nothing of the run's packages reached the display: no file in its package folder and no
// package installed or updated.
void expect_nothing_pushed(const Outcome& run) {
  for (const auto& [path, entry] : run.state.files) {
    EXPECT_FALSE(path.starts_with("/data/local/tmp/")) << path << " was sent";
  }
  EXPECT_FALSE(run.state.has_package(kApp));
  EXPECT_EQ(run.state.packages.at(kWebview).version_name, "110.0.5481.154");
}

TEST(SignerPins, APinnedSignerInstallsAndTheRecordKeepsItsDigest) {
  const std::string a = key_a().certificate_sha256();
  // Upper case, blanks and a second pin, as a site may paste them.
  std::string upper = a;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Outcome run = run_with(" " + key_b().certificate_sha256() + " , " + upper, {});
  EXPECT_EQ(run.plain.exit_status, 0) << run.plain.out << run.plain.err;
  EXPECT_EQ(run.plain.err.find("not pinned"), std::string::npos) << run.plain.err;
  ASSERT_TRUE(run.state.has_package(kApp));
  EXPECT_EQ(run.state.packages.at(kApp).version_name, "2.2.0");
  EXPECT_EQ(run.state.packages.at(kWebview).version_name, "121.0.6167.178");
  ASSERT_EQ(run.record.size(), 1u);
  EXPECT_EQ(run.record[0]["signers"], nlohmann::json::parse(R"([
      {"file": "trichrome-121.apk", "sha256": [")" + a + R"("], "pinned": true},
      {"file": "webview-121.apk", "sha256": [")" + a + R"("], "pinned": true},
      {"file": "velmora-epaper-2.2.0.apk", "sha256": [")" + a +
                                                            R"("], "pinned": true}])"));
}

// Every file a pin does not cover fails the task that needs it, with status 1, before any byte
// of the update reaches the display.
TEST(SignerPins, WhatNoPinCoversIsRefusedBeforeAnyPush) {
  const std::string a = key_a().certificate_sha256();
  const std::string b = key_b().certificate_sha256();
  struct Case {
    const char* name;
    std::string path;
    Signing signing;
    std::string task;
    std::string finding;
  };
  const Case cases[] = {
      {"app by an unpinned key",
       kAppFile,
       {v2_v3(key_b(), key_b())},
       "Updating app",
       " is signed by " + b + " (v2, v3), which is not pinned"},
      {"unsigned app", kAppFile, {}, "Updating app", " is not signed"},
      {"pinned v2 beside a v3 of another key",
       kAppFile,
       {v2_v3(key_a(), key_b())},
       "Updating app",
       " is signed by " + a + " (v2), " + b + " (v3), of which " + b + " is not pinned"},
      {"app with a malformed block",
       kAppFile,
       {v2_v3(key_a(), key_a()), true},
       "Updating app",
       " cannot be checked: signing block: "},
      {"WebView by an unpinned key",
       kWebviewFile,
       {v2_v3(key_b(), key_b())},
       "Updating trichrome",
       " is signed by " + b + " (v2, v3), which is not pinned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = run_with(a, {{c.path, c.signing}});
    EXPECT_EQ(run.plain.exit_status, 1) << run.plain.out << run.plain.err;
    const std::string url_end = "/" + c.path + c.finding;
    const auto at = run.plain.out.find("SignerRefused(\"https://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << run.plain.out;
    const std::string diagnostic = run.plain.out.substr(at, run.plain.out.find('\n', at) - at);
    EXPECT_NE(diagnostic.find(url_end), std::string::npos) << diagnostic;
    EXPECT_TRUE(diagnostic.ends_with("; trusted signers are set by " + kVariable + "\")"))
        << diagnostic;
    if (c.path == kAppFile) {
      // The WebView files were pinned and installed; the app never reached the display.
      EXPECT_FALSE(run.state.has_package(kApp));
      EXPECT_FALSE(run.state.files.contains("/data/local/tmp/velmora-epaper-2.2.0.apk"));
    } else {
      expect_nothing_pushed(run);
    }
    ASSERT_EQ(run.record.size(), 1u);
    const nlohmann::json& failed = run.record[0]["tasks"].back();
    EXPECT_EQ(failed["text"], c.task);
    EXPECT_EQ(failed["outcome"], "failed");
    EXPECT_TRUE(failed["diagnostic"].get<std::string>().starts_with("SignerRefused(")) << failed;
  }
}

// Without pins the run installs what it is given, says once that signers are not pinned, and
// records the digests a site can pin.
TEST(SignerPins, WithoutPinsTheRunInstallsAndSaysSo) {
  const std::string b = key_b().certificate_sha256();
  const Outcome run =
      run_with("", {{kAppFile, {v2_v3(key_b(), key_b())}}, {kTrichrome, Signing{}}});
  EXPECT_EQ(run.plain.exit_status, 0) << run.plain.out << run.plain.err;
  const std::string notice =
      "APK signers are not pinned: set VELMORA_TRUSTED_SIGNERS to the certificate SHA-256 "
      "digests to trust\n";
  const auto at = run.plain.err.find(notice);
  ASSERT_NE(at, std::string::npos) << run.plain.err;
  EXPECT_TRUE(at == 0 || run.plain.err[at - 1] == '\n') << run.plain.err;
  EXPECT_EQ(run.plain.err.find(notice, at + 1), std::string::npos) << run.plain.err;
  ASSERT_TRUE(run.state.has_package(kApp));
  ASSERT_EQ(run.record.size(), 1u);
  const std::string a = key_a().certificate_sha256();
  EXPECT_EQ(run.record[0]["signers"], nlohmann::json::parse(R"([
      {"file": "trichrome-121.apk", "sha256": [], "pinned": false},
      {"file": "webview-121.apk", "sha256": [")" + a + R"("], "pinned": false},
      {"file": "velmora-epaper-2.2.0.apk", "sha256": [")" + b +
                                                            R"("], "pinned": false}])"));
}

// A kept WebView file is used again when it passes its check (here, with no sidecar published,
// its ZIP structure), and is judged as a fresh download would be.
TEST(SignerPins, AKeptFileIsJudgedAsAFreshOne) {
  const Outcome run = run_with(key_a().certificate_sha256(), {}, [](InstallerSession& session) {
    session.packages().set_fault("/" + kWebviewFile + ".sha256", pkgserver::Fault::NotFound);
    const fs::path cache = session.temp_dir() / ("velmora-" + std::to_string(::geteuid()));
    fs::create_directories(cache);
    fs::permissions(cache, fs::perms::owner_all);
    fs::copy_file(session.package_root() / kWebviewFile, cache / "webview-121.apk");
    sign_served(cache, "webview-121.apk", {v2_v3(key_b(), key_b())});
  });
  EXPECT_EQ(run.plain.exit_status, 1) << run.plain.out << run.plain.err;
  EXPECT_NE(
      run.plain.out.find("/" + kWebviewFile + " is signed by " + key_b().certificate_sha256()),
      std::string::npos)
      << run.plain.out;
  expect_nothing_pushed(run);
}

// What pins guard against, without them: the display itself refuses an update by another key,
// but only once the file has reached it.
TEST(SignerPins, WithoutPinsTheDisplayRefusesAnUpdateByAnotherKey) {
  Folder folder;
  const fs::path answers = folder.write("answers.json", R"({"mode": "standard"})");
  InstallerSession session(
      {.args = {"--answers", answers.string()}, .start_installer = false, .real_adb_server = true});
  for (const std::string& path : {kTrichrome, kWebviewFile, kAppFile}) {
    sign_served(session.package_root(), path, {v2_v3(key_a(), key_a())});
  }
  const auto first = tmuxharness::run_plain(session.command(), session.environment());
  ASSERT_EQ(first.exit_status, 0) << first.out << first.err;

  const fs::path next = session.package_root() / "epaper/android/v2.3.0/velmora-epaper.apk";
  fs::create_directories(next.parent_path());
  apksign::write_file(next, R"({"package": "io.velmora.epaper", "version_name": "2.3.0",)"
                            R"( "version_code": 20300})");
  sign_served(session.package_root(), "epaper/android/v2.3.0/velmora-epaper.apk",
              {v2_v3(key_b(), key_b())});
  apksign::write_file(session.package_root() / "epaper/android/version.json",
                      R"({"Version": "2.3.0"})");
  const auto update = tmuxharness::run_plain({installer_path(), "--update"}, session.environment());
  EXPECT_EQ(update.exit_status, 1) << update.out << update.err;
  EXPECT_NE(update.out.find("INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package io.velmora.epaper "
                            "signatures do not match previously installed version; ignoring!"),
            std::string::npos)
      << update.out;
  EXPECT_EQ(session.device().snapshot().packages.at(kApp).version_name, "2.2.0");
}

// In a fleet the refused file is fetched and judged once, and every display that needs it fails
// that task, its record line saying why.
TEST(SignerPins, EveryDisplayNeedingARefusedFileFailsItsTask) {
  SimulatedSite site("velmora-signers-fleet");
  for (const std::string& path : {kTrichrome, kWebviewFile}) {
    sign_served(site.root() / "packages", path, {v2_v3(key_a(), key_a())});
  }
  sign_served(site.root() / "packages", kAppFile, {v2_v3(key_b(), key_b())});
  std::vector<std::string> serials;
  for (const char* serial : {"VLMS0001", "VLMS0002"}) {
    devicesim::Scenario scenario;
    scenario.devices.front().serial = serial;
    serials.push_back(site.attach(site.listen(std::make_unique<devicesim::Simulator>(scenario))));
  }
  const fs::path answers = site.root() / "answers.json";
  apksign::write_file(answers, R"({"mode": "standard"})");
  auto env = site.environment();
  env[kVariable] = key_a().certificate_sha256();
  const auto run = tmuxharness::run_plain({installer_path(), "--answers", answers.string(),
                                           "--record", site.record_path().string(), "--all"},
                                          env);
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  const auto requests = site.packages().requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/" + kAppFile), 1) << run.out;
  const auto lines = record_lines(site.record_path());
  ASSERT_EQ(lines.size(), 2u);
  for (const nlohmann::json& line : lines) {
    const nlohmann::json& failed = line["tasks"].back();
    EXPECT_EQ(failed["text"], "Updating app");
    EXPECT_NE(failed["diagnostic"].get<std::string>().find(key_b().certificate_sha256()),
              std::string::npos)
        << failed;
  }
  for (const std::string& serial : serials) EXPECT_FALSE(site.model(serial).package(kApp));
}

// A save with pins keeps no file they do not cover; a folder saved without them is judged when
// a run with pins takes its files, and the refusal names the folder's file.
TEST(SignerPins, PackageFoldersAreJudgedWhenSavedAndWhenUsed) {
  Folder folder;
  const fs::path dir = folder / "pk";
  InstallerSession session({.start_installer = false});
  for (const std::string& path : {kTrichrome, kWebviewFile}) {
    sign_served(session.package_root(), path, {v2_v3(key_a(), key_a())});
  }
  sign_served(session.package_root(), kAppFile, {v2_v3(key_b(), key_b())});
  auto pinned = session.environment();
  pinned[kVariable] = key_a().certificate_sha256();
  const std::string b = key_b().certificate_sha256();

  const auto refused =
      tmuxharness::run_plain({installer_path(), "--save-packages", dir.string()}, pinned);
  EXPECT_EQ(refused.exit_status, 1) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("/" + kAppFile + " is signed by " + b), std::string::npos)
      << refused.out;
  EXPECT_FALSE(fs::exists(dir / kAppFile));
  EXPECT_FALSE(fs::exists(dir / "index.json"));

  const auto saved = tmuxharness::run_plain({installer_path(), "--save-packages", dir.string()},
                                            session.environment());
  ASSERT_EQ(saved.exit_status, 0) << saved.out << saved.err;
  EXPECT_NE(saved.err.find("APK signers are not pinned"), std::string::npos) << saved.err;
  session.stop_package_server();
  const fs::path answers = folder.write("answers.json", R"({"mode": "standard"})");
  const auto run = tmuxharness::run_plain(
      {installer_path(), "--answers", answers.string(), "--packages", dir.string()}, pinned);
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("SignerRefused(\"" + (dir / kAppFile).string() + " is signed by " + b),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(session.device().snapshot().has_package(kApp));
}

}  // namespace
}  // namespace e2e
