// The display refuses, as Android does, an update signed by another key than the installed
// app's and an APK whose signing block cannot be read, pushed or streamed; the signers are the
// test signer's real blocks, and a large pushed archive keeps the tail where its block is.
#include "devicesim/apk_signing.h"

#include <gtest/gtest.h>

#include "apk_signer.h"
#include "devicesim/shell.h"
#include "test_zip.h"

namespace devicesim {
namespace {

const apksign::TestKey& key(int which) {
  static const auto a = apksign::TestKey::generate(apksign::KeyKind::EcP256, "display test A");
  static const auto b = apksign::TestKey::generate(apksign::KeyKind::EcP256, "display test B");
  return which == 0 ? a : b;
}

// The app's descriptor as the first entry of an archive of about `filler` more bytes, signed by
// `signer` (v2 and v3; unsigned when negative).
std::string app_apk(const std::string& version, int signer, std::size_t filler = 2000) {
  const std::string zip =
      apksign::make_zip({{"AndroidManifest.json",
                          R"({"package":"io.velmora.epaper","version_name":")" + version + R"("})"},
                         {"classes.dex", std::string(filler, 'x')}});
  if (signer < 0) return zip;
  const apksign::TestKey& k = key(signer);
  return apksign::sign_apk(zip, {{apksign::Scheme::V2, {{&k}}}, {apksign::Scheme::V3, {{&k}}}})
      .bytes;
}

std::string streamed(DeviceModel& model, const std::string& apk) {
  return run_shell(model, "cmd package 'install' -S " + std::to_string(apk.size()), apk).merged();
}

TEST(ApkSigning, ReadsTheSignerOfTheHighestSchemeOrSaysTheBlockIsDamaged) {
  const std::string signed_a = app_apk("1", 0);
  const ApkSigning a = read_apk_signing(signed_a, signed_a.size());
  EXPECT_EQ(a.certificate, key(0).certificate());
  EXPECT_EQ(a.damaged_scheme, "");
  // Only the last bytes, as a large pushed file keeps them.
  const std::string tail = signed_a.substr(1000);
  EXPECT_EQ(read_apk_signing(tail, signed_a.size()).certificate, key(0).certificate());

  const std::string unsigned_zip = app_apk("1", -1);
  EXPECT_FALSE(read_apk_signing(unsigned_zip, unsigned_zip.size()).certificate);
  EXPECT_EQ(read_apk_signing("{\"package\":\"x\"}", 15).damaged_scheme, "");

  // Every length that overruns its container damages the block Android reads first.
  const apksign::TestKey& k = key(0);
  const apksign::SignedApk v3 = apksign::sign_apk(apksign::make_zip(apksign::sample_entries()),
                                                  {{apksign::Scheme::V3, {{&k}}}});
  for (const apksign::LengthField& field : v3.lengths) {
    std::string bytes = v3.bytes;
    apksign::put_le(bytes, field.at, field.container_end - (field.at + field.width) + 1,
                    field.width);
    const ApkSigning damaged = read_apk_signing(bytes, bytes.size());
    EXPECT_FALSE(damaged.certificate) << field.name;
    EXPECT_EQ(damaged.damaged_scheme, "v3") << field.name;
  }
}

TEST(ApkSigning, AnUpdateByAnotherKeyAndADamagedBlockAreRefused) {
  DeviceSpec spec;
  spec.android = "11";
  DeviceModel model(spec);
  EXPECT_EQ(streamed(model, app_apk("2.1.0", 0)), "Success\n");
  EXPECT_EQ(streamed(model, app_apk("2.2.0", 1)),
            "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package io.velmora.epaper signatures "
            "do not match previously installed version; ignoring!]\n");
  EXPECT_EQ(model.package("io.velmora.epaper")->version_name, "2.1.0");

  // A damaged block, pushed as a file of realistic size: the display keeps its head and tail.
  apksign::SignedApk apk = apksign::sign_apk(
      apksign::make_zip(
          {{"AndroidManifest.json", R"({"package":"io.velmora.epaper","version_name":"2.2.0"})"},
           {"classes.dex", std::string(3 << 20, 'x')}}),
      {{apksign::Scheme::V2, {{&key(0)}}}});
  for (const apksign::LengthField& field : apk.lengths) {
    if (field.name.find("certificates") == std::string::npos) continue;
    apksign::put_le(apk.bytes, field.at, field.container_end - (field.at + field.width) + 1,
                    field.width);
    break;
  }
  EXPECT_EQ(streamed(model, apk.bytes),
            "Failure [INSTALL_PARSE_FAILED_NO_CERTIFICATES: Failed to collect certificates from "
            "/data/app/vmdl1436.tmp/base.apk using APK Signature Scheme v2]\n");

  // The same key updates; then the tail of a large file pushed with only its head and tail kept.
  EXPECT_EQ(streamed(model, app_apk("2.2.0", 0)), "Success\n");
  const std::string large = app_apk("2.3.0", 1, 3 << 20);
  model.with_state([&](DeviceState& s) {
    FileEntry& file = s.files["/data/local/tmp/app.apk"];
    file.bytes = large.substr(0, 1 << 20);
    file.dropped_bytes = large.size() - file.bytes.size();
    file.tail = large.substr(large.size() - (256 << 10));
  });
  EXPECT_EQ(run_shell(model, "pm install -r /data/local/tmp/app.apk").out(),
            "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package io.velmora.epaper signatures "
            "do not match previously installed version; ignoring!]\n");
  EXPECT_EQ(model.package("io.velmora.epaper")->version_name, "2.2.0");
}

}  // namespace
}  // namespace devicesim
