#include "packages/sha256_sidecar.h"

#include <gtest/gtest.h>

#include <cctype>

namespace velmora::packages {
namespace {

constexpr std::string_view kHex =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256Sidecar, Table) {
  const std::string hex(kHex);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<std::string, bool> cases[] = {
      {hex, true},
      {hex + "\n", true},
      {hex + "  trichrome.apk\n", true},  // sha256sum, text mode
      {hex + " *trichrome.apk\n", true},  // sha256sum, binary mode
      {hex + "\ttrichrome.apk", true},
      {hex + "  other name with blanks.apk\r\n", true},  // the name is not compared
      {upper + "\r\n", true},
      {"\n  " + hex + "  \n\n", true},
      {"", false},
      {"\n \n", false},
      {hex.substr(1), false},  // 63 digits
      {hex + "0", false},      // 65 digits
      {hex + "0  trichrome.apk", false},
      {hex.substr(0, 63) + "g", false},                // not hex
      {"trichrome.apk  " + hex, false},                // name first
      {"SHA256 (trichrome.apk) = " + hex, false},      // BSD form
      {hex + "  a.apk\n" + hex + "  b.apk\n", false},  // a list
      {hex + "," + "trichrome.apk", false},
      {"<html><body>Not Found</body></html>", false},
      {std::string(hex.data(), 32) + std::string(1, '\0') + hex.substr(33), false},
  };
  for (const auto& [text, valid] : cases) {
    const auto digest = parse_sha256_sidecar(text);
    EXPECT_EQ(digest.has_value(), valid) << '"' << text << '"';
    if (digest && valid) {
      EXPECT_EQ(platform::sha256_hex(*digest), hex) << text;
    }
  }
}

}  // namespace
}  // namespace velmora::packages
