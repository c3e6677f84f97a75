/*
 * Decides whether a kept file may be reused. With a published digest the whole file is hashed in
 * 64 KiB chunks; without one only its tail is read and its ZIP end record checked. Damage is a
 * successful Result holding a text, while a failed Result means the check could not be carried
 * out.
 */
#include "packages/cached_file.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "packages/zip_end.h"
#include "platform/byte_source.h"
#include "platform/files.h"

namespace velmora::packages {
namespace {

// The last min(size, kZipEndWindow) bytes of the file of `size` bytes at `path`.
Result<std::string> file_tail(const std::filesystem::path& path, std::uint64_t size) {
  // A file shorter than the window is read whole: size - length is then 0, and an empty file gives
  // an empty tail.
  const std::uint64_t length = std::min<std::uint64_t>(size, kZipEndWindow);
  std::string tail(static_cast<std::size_t>(length), '\0');
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(size - length));
  in.read(tail.data(), static_cast<std::streamsize>(length));
  // A read that comes up short sets the stream's fail state, so a file that shrank after its size
  // was taken is an error and not a tail padded with NUL bytes.
  if (!in || static_cast<std::uint64_t>(in.gcount()) != length) {
    return fail(platform::io_error("cannot read the end of " + platform::path_text(path)));
  }
  return tail;
}

}  // namespace

Result<platform::Sha256Digest> file_sha256(platform::FileSource& source, term::ByteBar* progress) {
  auto hash = platform::Sha256::start();
  if (!hash) return fail(std::move(hash.error()));
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto count = source.read(buffer.data(), buffer.size());
    if (!count) return fail(std::move(count.error()));
    if (*count == 0) break;
    hash->update(std::span<const char>(buffer.data(), *count));
    if (progress) progress->inc(*count);
  }
  auto digest = hash->finish();
  if (!digest) return fail(std::move(digest.error()));
  return *digest;
}

Result<std::optional<std::string>> cached_file_damage(
    const std::filesystem::path& path, const std::optional<platform::Sha256Digest>& published) {
  auto source = platform::open_file_source(path);
  if (!source) return fail(std::move(source.error()));
  if (published) {
    auto digest = file_sha256(*source);
    if (!digest) return fail(std::move(digest.error()));
    if (*digest != *published) return std::string("does not match the server's checksum");
    return std::nullopt;
  }
  auto tail = file_tail(path, source->size());
  if (!tail) return fail(std::move(tail.error()));
  switch (check_zip_end(*tail, source->size())) {
    case ZipEnd::Sound:
      return std::nullopt;
    case ZipEnd::Missing:
      return std::string("is incomplete");
    case ZipEnd::Inconsistent:
      return std::string("is damaged");
  }
  // Reached only for a value outside the three enumerators; it counts as damage, so the file is
  // not reused.
  return std::string("is damaged");
}

}  // namespace velmora::packages
