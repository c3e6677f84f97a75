#include "installer/judged_package.h"

#include <algorithm>

#include "packages/apk_signers_file.h"
#include "packages/cached_file.h"
#include "platform/files.h"
#include "platform/text.h"

namespace velmora::installer {
namespace {

// The judged file as it is sent: each piece is hashed before it is handed on, and the piece that
// completes the judged size is handed on only when the whole hash is the judged one. A transfer
// cut before its last piece leaves the display nothing: the sync service keeps no file that did
// not end with DONE, and the package manager installs nothing shorter than its stated size.
class JudgedBytes final : public platform::ByteSource {
 public:
  JudgedBytes(platform::FileSource file, platform::Sha256 hash, std::uint64_t size,
              const platform::Sha256Digest& expected)
      : file_(std::move(file)), hash_(std::move(hash)), left_(size), expected_(expected) {}

  platform::IoResult<std::size_t> read(char* buffer, std::size_t size) override {
    if (left_ == 0) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    auto count = file_.read(buffer, want);
    if (!count) return count;
    if (*count == 0) return changed("it became shorter");
    hash_.update(std::span<const char>(buffer, *count));
    left_ -= *count;
    if (left_ > 0) return count;
    auto digest = hash_.finish();
    if (!digest) return tl::unexpected(std::move(digest.error()));
    if (*digest != expected_) return changed("its bytes are not the ones judged");
    return count;
  }

 private:
  platform::IoResult<std::size_t> changed(const std::string& how) {
    left_ = 0;
    // The transfer's error names no file: its task line and the install's message do.
    return tl::unexpected(platform::io_error("the file changed after its signers were judged (" +
                                             how + "); it was not sent whole"));
  }

  platform::FileSource file_;
  platform::Sha256 hash_;
  std::uint64_t left_;
  platform::Sha256Digest expected_;
};

}  // namespace

Result<std::unique_ptr<platform::ByteSource>> JudgedPackage::open() const {
  const std::string name = platform::path_text(path_);
  auto file = platform::open_file_source(path_);
  if (!file) return fail(platform::path_error(path_, std::move(file.error())));
  if (file->size() != size_) {
    return fail(platform::io_error(name + " changed after its signers were judged (" +
                                   std::to_string(file->size()) + " bytes, judged " +
                                   std::to_string(size_) + "); nothing of it was sent"));
  }
  auto hash = platform::Sha256::start();
  if (!hash) return fail(std::move(hash.error()));
  return std::unique_ptr<platform::ByteSource>(
      new JudgedBytes(std::move(*file), std::move(*hash), size_, sha256_));
}

Result<JudgedPackage> PackageJudge::provide(const std::string& key, std::string_view shown,
                                            const std::filesystem::path& host_path,
                                            const std::function<Result<void>()>& fetch) {
  // Both make the key: one host file is never written by two fetches at once.
  auto judged = files_.run({key, host_path.string()}, [&]() -> Result<JudgedPackage> {
    if (auto fetched = fetch(); !fetched) return fail(std::move(fetched.error()));
    return read_and_judge(host_path);
  });
  if (!judged) return judged;
  return admitted(shown, std::move(*judged));
}

Result<JudgedPackage> PackageJudge::judge(std::string_view shown,
                                          const std::filesystem::path& host_path) const {
  auto judged = read_and_judge(host_path);
  if (!judged) return judged;
  return admitted(shown, std::move(*judged));
}

Result<JudgedPackage> PackageJudge::read_and_judge(const std::filesystem::path& host_path) const {
  // One handle for the hash and the signers: both describe the same file, whatever happens to
  // its path meanwhile. The hash reads it in order first; the signers are read at offsets.
  auto source = platform::open_file_source(host_path);
  if (!source) return fail(platform::path_error(host_path, std::move(source.error())));
  const std::uint64_t size = source->size();
  auto sha256 = packages::file_sha256(*source);
  if (!sha256) return fail(std::move(sha256.error()));
  auto signatures = packages::apk_file_signatures(*source, host_path);
  if (!signatures) return fail(std::move(signatures.error()));
  return JudgedPackage(host_path, packages::judge_signers(*signatures, pinning_.pins()), size,
                       *sha256);
}

Result<JudgedPackage> PackageJudge::admitted(std::string_view shown, JudgedPackage judged) const {
  // Without pins a run goes on as it always has; the record still keeps the digests found.
  if (!pinning_.pinned() || judged.signers().trusted) return judged;
  return fail(InstallerError::signer_refused(
      packages::signer_refusal(platform::escape_for_display(shown), judged.signers())));
}

}  // namespace velmora::installer
