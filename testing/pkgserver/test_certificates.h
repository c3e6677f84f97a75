// A certificate authority made fresh for one test run, and a server certificate it signed for
// 127.0.0.1 and localhost.
#pragma once

#include <filesystem>

namespace pkgserver {

struct TestCertificates {
  std::filesystem::path ca_file;      // the CA certificate (PEM): what clients are told to trust
  std::filesystem::path server_cert;  // the server certificate (PEM)
  std::filesystem::path server_key;   // its private key (PEM)
};

// Generates a new CA and server certificate into `dir` (created when missing) as ca.pem,
// server.pem and server.key. `name` goes into the subjects, so two runs can be told apart.
// Throws std::runtime_error when OpenSSL or the file system fails.
TestCertificates make_test_certificates(const std::filesystem::path& dir,
                                        const std::string& name = "Velmora test");

}  // namespace pkgserver
