// The signers of the package files a run hands to its displays, judged against the run's pins on
// the host file, after its checksum and before its first byte is pushed; and the judged file as
// the only thing a push or an install accepts, sent as the bytes that were judged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "concurrency/single_flight.h"
#include "error/error.h"
#include "packages/signer_check.h"
#include "packages/signer_pins.h"
#include "platform/byte_source.h"
#include "platform/sha256.h"

namespace velmora::installer {

// How many provided package files a run remembers. Host file names carry the version, so a
// newly published version is a new entry; the oldest are forgotten (and checked again on disk
// when asked for), so a station running for weeks keeps a bounded list.
inline constexpr std::size_t kRememberedPackageFiles = 16;

// A package file on the host that a display may be given: its path, its signers' verdict, and
// the size and SHA-256 of the bytes that were judged. Only PackageJudge makes one, and only for
// a file the run's pins admit.
class JudgedPackage {
 public:
  const std::filesystem::path& path() const { return path_; }
  const packages::SignerVerdict& signers() const { return signers_; }
  std::uint64_t size() const { return size_; }

  // The file opened to be sent: it yields the judged bytes in order. Fails, with an IOError
  // naming the file, before any byte when the file cannot be opened or its size is not the
  // judged one, and before its last piece when its bytes are not the judged ones, so that a
  // display never receives a whole file other than the one judged. The caller owns the source.
  Result<std::unique_ptr<platform::ByteSource>> open() const;

 private:
  friend class PackageJudge;
  JudgedPackage(std::filesystem::path path, packages::SignerVerdict signers, std::uint64_t size,
                const platform::Sha256Digest& sha256)
      : path_(std::move(path)), signers_(std::move(signers)), size_(size), sha256_(sha256) {}

  std::filesystem::path path_;
  packages::SignerVerdict signers_;
  std::uint64_t size_ = 0;
  platform::Sha256Digest sha256_{};
};

// The one judging step of a run's package files, shared by its package sources and saves.
// Safe to call from several threads.
class PackageJudge {
 public:
  explicit PackageJudge(packages::SignerPinning pinning) : pinning_(std::move(pinning)) {}

  const packages::SignerPinning& pinning() const { return pinning_; }

  // The file `host_path` provided under `key` (one source's name for it): `fetch` is run and
  // the file judged once per key and host path (up to kRememberedPackageFiles are remembered,
  // a refused one too, so each display needing it is refused without reading it again); a
  // failed fetch or read is tried again by the next call. Fails with the fetch's error, IOError
  // naming the file when it cannot be read, or SignerRefused naming `shown` (escaped here for
  // the screen) when the run's pins do not admit it.
  Result<JudgedPackage> provide(const std::string& key, std::string_view shown,
                                const std::filesystem::path& host_path,
                                const std::function<Result<void>()>& fetch);

  // The file judged now, nothing remembered; fails as provide() does.
  Result<JudgedPackage> judge(std::string_view shown, const std::filesystem::path& host_path) const;

 private:
  // The verdict on the file, admitted or not: reads its end and hashes it through one handle.
  Result<JudgedPackage> read_and_judge(const std::filesystem::path& host_path) const;
  // `judged` when the pins admit it (always when nothing is pinned), else SignerRefused.
  Result<JudgedPackage> admitted(std::string_view shown, JudgedPackage judged) const;

  const packages::SignerPinning pinning_;
  concurrency::SingleFlight<std::pair<std::string, std::string>, Result<JudgedPackage>> files_{
      true, kRememberedPackageFiles};
};

}  // namespace velmora::installer
