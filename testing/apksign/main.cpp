// Writes the test signer's fixtures into a folder, for a look with other tools and as seeds:
//   velmora-apksign-fixtures DIR [ENTRY_BYTES]
// Prints each file with the digest of the signer a verifier should name ("-" for none).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "fixtures.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s DIR [ENTRY_BYTES]\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::size_t size = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 4096;
    const auto a = apksign::TestKey::generate(apksign::KeyKind::Rsa2048, "Velmora fixture A");
    const auto b = apksign::TestKey::generate(apksign::KeyKind::EcP256, "Velmora fixture B");
    for (const apksign::Fixture& fixture : apksign::fixture_set(a, b, size)) {
      apksign::write_file(dir / fixture.name, fixture.apk);
      std::printf("%s %s\n", fixture.name.c_str(),
                  fixture.verifies ? fixture.signer->certificate_sha256().c_str() : "-");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
