#include "packages/folder_reader.h"

#include <array>
#include <system_error>

#include "packages/package_folder.h"
#include "packages/package_layout.h"
#include "packages/remote_version.h"
#include "platform/byte_source.h"
#include "platform/file_sink.h"
#include "platform/files.h"
#include "platform/https.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace velmora::packages {

Result<FolderReader> FolderReader::open(std::string folder) {
  const std::filesystem::path host = platform::path_from_text(folder);
  auto index = read_folder_index(host);
  if (!index) return fail(std::move(index.error()));
  if (!*index) {
    return fail(platform::io_error("not a package folder (it has no " +
                                   std::string(kIndexFileName) +
                                   "): make one with velmora-installer --save-packages " + folder +
                                   " at a site with internet"));
  }
  return FolderReader(std::move(folder), std::move(**index));
}

FolderReader::FolderReader(std::string folder, PackageIndex index)
    : folder_text_(std::move(folder)),
      folder_(platform::path_from_text(folder_text_)),
      index_(std::move(index)) {}

InstallerError FolderReader::problem(std::string_view path, const std::string& what) const {
  // A beta file missing from a folder saved without --beta is refreshed by a save with it.
  const bool beta = index_.beta || path.starts_with(app_folder_path(true) + "/");
  const std::string shown = is_portable_path(path)
                                ? platform::path_text(host_path_in(folder_, path))
                                : platform::debug_quote(path);
  return platform::io_error(shown + " " + what +
                            "; refresh the package folder with velmora-installer --save-packages " +
                            folder_text_ + (beta ? " --beta" : "") + " at a site with internet");
}

Result<std::string> FolderReader::read_checked(std::string_view path) const {
  if (!is_portable_path(path)) return fail(problem(path, "cannot be in a package folder"));
  const IndexedFile* entry = index_.find(path);
  if (!entry) return fail(problem(path, "is not in the package folder's index"));
  if (entry->size > kManifestLimit) return fail(problem(path, "is too long for a manifest"));
  const std::filesystem::path host = host_path_in(folder_, path);
  auto damage = indexed_file_damage(host, *entry);
  if (!damage) return fail(std::move(damage.error()));
  if (*damage) return fail(problem(path, **damage));
  auto source = platform::open_file_source(host);
  if (!source) return fail(platform::path_error(host, std::move(source.error())));
  std::string text(static_cast<std::size_t>(entry->size), '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    auto count = source->read(text.data() + filled, text.size() - filled);
    if (!count) return fail(platform::path_error(host, std::move(count.error())));
    if (*count == 0) return fail(problem(path, "ended early"));
    filled += *count;
  }
  return text;
}

Result<std::string> FolderReader::app_version(std::string_view app_folder) const {
  const std::string path = manifest_path(app_folder);
  auto text = read_checked(path);
  if (!text) return fail(std::move(text.error()));
  auto version = parse_app_manifest(*text);
  if (!version) {
    return fail(problem(path, std::get<platform::HttpsError>(version.error().payload()).text));
  }
  return version;
}

Result<std::uint32_t> FolderReader::webview_version() const {
  const std::string path = manifest_path(kWebviewFolderPath);
  auto text = read_checked(path);
  if (!text) return fail(std::move(text.error()));
  auto version = parse_webview_manifest(*text);
  if (!version) {
    return fail(problem(path, std::get<platform::HttpsError>(version.error().payload()).text));
  }
  return version;
}

Result<void> FolderReader::copy_checked(std::string_view path,
                                        const std::filesystem::path& host_path,
                                        term::ByteBar& bar) const {
  if (!is_portable_path(path)) return fail(problem(path, "cannot be in a package folder"));
  const IndexedFile* entry = index_.find(path);
  if (!entry) return fail(problem(path, "is not in the package folder's index"));
  const std::filesystem::path from = host_path_in(folder_, path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(from, ec)) return fail(problem(path, "is missing"));
  auto source = platform::open_file_source(from);
  if (!source) return fail(platform::path_error(from, std::move(source.error())));
  // A file of the wrong size is refused before anything is copied.
  if (source->size() != entry->size) {
    return fail(problem(path, *content_damage(source->size(), {}, *entry)));
  }
  bar.set_length(entry->size);
  auto sink = platform::FileSink::create(host_path);
  if (!sink) return fail(platform::path_error(host_path, std::move(sink.error())));
  auto hash = platform::Sha256::start();
  if (!hash) return fail(std::move(hash.error()));
  std::array<char, 64 * 1024> buffer;
  std::uint64_t copied = 0;
  for (;;) {
    auto count = source->read(buffer.data(), buffer.size());
    if (!count) return fail(platform::path_error(from, std::move(count.error())));
    if (*count == 0) break;
    const std::span<const char> bytes(buffer.data(), *count);
    if (auto written = sink->write(bytes); !written) {
      return fail(platform::path_error(host_path, std::move(written.error())));
    }
    hash->update(bytes);
    copied += *count;
    bar.inc(*count);
  }
  auto digest = hash->finish();
  if (!digest) return fail(std::move(digest.error()));
  // The file may have changed since its size was read: the bytes written decide.
  if (const auto damage = content_damage(copied, *digest, *entry)) {
    sink->remove();
    return fail(problem(path, *damage));
  }
  if (auto committed = sink->commit(); !committed) {
    return fail(platform::path_error(host_path, std::move(committed.error())));
  }
  return {};
}

}  // namespace velmora::packages
