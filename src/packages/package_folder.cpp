#include "packages/package_folder.h"

#include <system_error>

#include "packages/cached_file.h"
#include "platform/byte_source.h"
#include "platform/files.h"

namespace velmora::packages {

Result<std::optional<PackageIndex>> read_folder_index(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / std::string(kIndexFileName);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return std::nullopt;
  auto source = platform::open_file_source(path);
  if (!source) return fail(platform::path_error(path, std::move(source.error())));
  if (source->size() > kIndexLimit) {
    return fail(platform::io_error(platform::path_text(path) + " is longer than " +
                                   std::to_string(kIndexLimit) + " bytes: not a package index"));
  }
  std::string text(static_cast<std::size_t>(source->size()), '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    auto count = source->read(text.data() + filled, text.size() - filled);
    if (!count) return fail(platform::path_error(path, std::move(count.error())));
    if (*count == 0) break;
    filled += *count;
  }
  text.resize(filled);
  auto index = parse_index(text);
  if (!index) {
    return fail(platform::io_error(platform::path_text(path) +
                                   " is not a package folder's index: " + index.error()));
  }
  return std::move(*index);
}

Result<void> write_folder_index(const std::filesystem::path& folder, const PackageIndex& index) {
  const std::filesystem::path path = folder / std::string(kIndexFileName);
  const std::string text = format_index(index);
  auto written = platform::replace_file(
      path, {reinterpret_cast<const unsigned char*>(text.data()), text.size()}, false);
  if (!written) return fail(platform::path_error(path, std::move(written.error())));
  return {};
}

std::optional<std::string> content_damage(std::uint64_t size, const platform::Sha256Digest& digest,
                                          const IndexedFile& entry) {
  if (size != entry.size) {
    return "holds " + std::to_string(size) + " bytes, the index lists " +
           std::to_string(entry.size);
  }
  if (digest != entry.sha256) {
    return "does not match its SHA-256 in the index (" + platform::sha256_hex(digest) +
           ", the index lists " + platform::sha256_hex(entry.sha256) + ")";
  }
  return std::nullopt;
}

Result<std::optional<std::string>> indexed_file_damage(const std::filesystem::path& host,
                                                       const IndexedFile& entry,
                                                       term::ByteBar* progress) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(host, ec)) return std::string("is missing");
  auto source = platform::open_file_source(host);
  if (!source) return fail(platform::path_error(host, std::move(source.error())));
  if (source->size() != entry.size) return content_damage(source->size(), {}, entry);
  if (progress) progress->set_length(source->size());
  auto digest = file_sha256(*source, progress);
  if (!digest) return fail(std::move(digest.error()));
  return content_damage(source->size(), *digest, entry);
}

}  // namespace velmora::packages
