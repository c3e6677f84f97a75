// velmora-pkgserver: the test package server as a program, for scripts and the demo.
//   velmora-pkgserver --root DIR [--port N] [--cert-dir DIR] [--fault PATH=KIND ...] [--signed]
//                     [--bytes-per-second N]
// Prints "port=N" and "ca=PATH" (flushed) once it serves, then runs until SIGINT or SIGTERM.
// With --signed it serves a copy of DIR whose APKs carry v2 and v3 signing blocks by a key made
// for this run, and prints "signer=DIGEST" too: the digest to pin.
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "apk_signer.h"
#include "package_server.h"
#include "test_zip.h"

namespace {

// Copies `root` to `copy` and signs every .apk in the copy with `key` (v2 and v3 blocks); a
// descriptor that is not yet a ZIP archive becomes the first entry of one, as the simulated
// display reads it. Throws std::runtime_error when a file cannot be read or signed.
void sign_copy(const std::filesystem::path& root, const std::filesystem::path& copy,
               const apksign::TestKey& key) {
  namespace fs = std::filesystem;
  fs::remove_all(copy);
  fs::copy(root, copy, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(copy)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".apk") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + entry.path().string());
    const std::string zip =
        bytes.starts_with("PK\x03\x04")
            ? bytes
            : apksign::make_zip({{"AndroidManifest.json", bytes},
                                 {"AndroidManifest.xml", std::string(200, 'm')}});
    apksign::write_file(entry.path(), apksign::sign_apk(zip, {{apksign::Scheme::V2, {{&key}}},
                                                              {apksign::Scheme::V3, {{&key}}}})
                                          .bytes);
  }
}

int usage(const std::string& problem) {
  std::cerr << "velmora-pkgserver: " << problem << "\n"
            << "usage: velmora-pkgserver --root DIR [--port N] [--cert-dir DIR] "
               "[--fault PATH=KIND ...] [--signed] [--bytes-per-second N]\n"
               "kinds: not-found short-body no-content-length chunked plus-length "
               "redirect-https redirect-http slow-body huge-manifest stall-body stall-headers "
               "cut-body no-ranges wrong-sidecar bare-sidecar\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pkgserver::ServerOptions options;
  std::vector<std::pair<std::string, pkgserver::Fault>> faults;
  bool signed_apks = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--signed") {
      signed_apks = true;
      continue;
    }
    if (i + 1 >= argc) return usage("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--root") {
      options.root = value;
    } else if (arg == "--port") {
      try {
        const unsigned long port = std::stoul(value);
        if (port > 65535) return usage("port out of range: " + value);
        options.port = static_cast<std::uint16_t>(port);
      } catch (const std::exception&) {
        return usage("not a port: " + value);
      }
    } else if (arg == "--bytes-per-second") {
      try {
        options.bytes_per_second = std::stoull(value);
      } catch (const std::exception&) {
        return usage("not a rate: " + value);
      }
    } else if (arg == "--cert-dir") {
      options.cert_dir = value;
    } else if (arg == "--fault") {
      const std::size_t equals = value.rfind('=');
      const auto fault = equals == std::string::npos
                             ? std::nullopt
                             : pkgserver::parse_fault(value.substr(equals + 1));
      if (!fault) return usage("bad fault: " + value);
      faults.emplace_back(value.substr(0, equals), *fault);
    } else {
      return usage("unknown option " + arg);
    }
  }
  if (options.root.empty() || !std::filesystem::is_directory(options.root)) {
    return usage("--root must name a folder");
  }
  if (options.cert_dir.empty()) {
    char pattern[] = "/tmp/velmora-pkgserver-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return usage("cannot create a folder for the certificates");
    options.cert_dir = pattern;
  }

  // Block the stop signals before any thread starts, then wait for one of them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    std::string signer;
    if (signed_apks) {
      const auto key = apksign::TestKey::generate(apksign::KeyKind::EcP256, "velmora-pkgserver");
      sign_copy(options.root, options.cert_dir / "signed-root", key);
      options.root = options.cert_dir / "signed-root";
      signer = key.certificate_sha256();
    }
    pkgserver::PackageServer server(options);
    for (const auto& [path, fault] : faults) server.set_fault(path, fault);
    std::printf("port=%u\nca=%s\n", static_cast<unsigned>(server.port()), server.ca_file().c_str());
    if (signed_apks) std::printf("signer=%s\n", signer.c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop_signals, &received);
  } catch (const std::exception& ex) {
    std::cerr << "velmora-pkgserver: " << ex.what() << "\n";
    return 1;
  }
  return 0;
}
