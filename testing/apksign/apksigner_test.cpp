// Debian's apksigner judges the test signer's fixtures: it verifies the signed ones and names
// the signer the parser names, and rejects the unsigned and damaged ones. Run with
// --min-sdk-version (24, or 28 for a v3-only file): the fixtures carry no binary manifest to
// read it from, and below 24 the tool would demand a v1 signature.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fixtures.h"
#include "packages/apk_signers.h"
#include "packages/signer_check.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome run(const std::string& command) {
  Outcome result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, count);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The digests apksigner prints, in order.
std::vector<std::string> printed_digests(const std::string& output) {
  static const std::string kLabel = " certificate SHA-256 digest: ";
  std::vector<std::string> digests;
  for (std::size_t at = output.find(kLabel); at != std::string::npos;
       at = output.find(kLabel, at + 1)) {
    const std::size_t start = at + kLabel.size();
    digests.push_back(output.substr(start, output.find('\n', start) - start));
  }
  return digests;
}

TEST(Apksigner, JudgesTheFixturesAsTheParserReadsThem) {
  ASSERT_EQ(run("command -v apksigner").status, 0) << "apksigner is missing: run scripts/setup";
  const fs::path dir =
      fs::temp_directory_path() / ("velmora-apksigner-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto a = apksign::TestKey::generate(apksign::KeyKind::Rsa2048, "Velmora fixture A");
  const auto b = apksign::TestKey::generate(apksign::KeyKind::EcP256, "Velmora fixture B");
  for (const apksign::Fixture& fixture : apksign::fixture_set(a, b)) {
    const fs::path file = dir / fixture.name;
    apksign::write_file(file, fixture.apk);
    const Outcome verdict = run("apksigner verify --print-certs -v --min-sdk-version " +
                                std::to_string(fixture.min_sdk) + " '" + file.string() + "'");
    const auto read = velmora::packages::apk_signatures(fixture.apk);
    ASSERT_TRUE(read) << fixture.name;
    if (!fixture.verifies) {
      EXPECT_NE(verdict.status, 0) << fixture.name << ":\n" << verdict.output;
      // With both keys pinned the check passes only what a display may still install: its
      // signatures are checked there (an entry altered after signing), or Android checks only
      // the highest scheme it knows (v2 by one pinned key beside v3 by another).
      const bool passes = fixture.name == "damaged-entry.apk" || fixture.name == "v2-a-v3-b.apk";
      const auto judged =
          velmora::packages::judge_signers(*read, {a.certificate_sha256(), b.certificate_sha256()});
      EXPECT_EQ(judged.trusted, passes) << fixture.name << ": " << judged.finding;
      continue;
    }
    ASSERT_EQ(verdict.status, 0) << fixture.name << ":\n" << verdict.output;
    const auto digests = printed_digests(verdict.output);
    ASSERT_EQ(digests, std::vector<std::string>{fixture.signer->certificate_sha256()})
        << fixture.name << ":\n"
        << verdict.output;

    // The parser names the same signer, with its key in its certificate; pinned, it passes
    // (but for the v3.1 signer b, a scheme this tool predates and ignores).
    ASSERT_TRUE(*read) << fixture.name << ": " << read->error().what;
    const auto judged =
        velmora::packages::judge_signers(*read, velmora::packages::SignerPins{digests[0]});
    EXPECT_EQ(judged.digests.front(), digests[0]) << fixture.name;
    EXPECT_EQ(judged.trusted, fixture.name != "v2-v3-a-v31-b.apk")
        << fixture.name << ": " << judged.finding;
  }
  fs::remove_all(dir);
}

}  // namespace
