#include "installer/save_packages.h"

#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "installer/judged_package.h"
#include "packages/cached_file.h"
#include "packages/package_folder.h"
#include "packages/package_layout.h"
#include "packages/remote_version.h"
#include "packages/webrequest.h"
#include "platform/byte_source.h"
#include "platform/files.h"
#include "platform/text.h"
#include "record/utc_time.h"
#include "tasks/tasks.h"

namespace velmora::installer {
namespace {

namespace fs = std::filesystem;

constexpr term::Emoji kManifestPrefix{"\xF0\x9F\x8C\x8D", ""};  // U+1F30D
constexpr term::Emoji kFilePrefix{"\xF0\x9F\x93\xA6", ""};      // U+1F4E6

// A manifest as the server serves it, kept byte for byte.
struct Manifest {
  std::string path;
  std::string text;
};

// What the manifests offer: the manifests themselves and the package files they name.
struct Offer {
  std::vector<Manifest> manifests;
  std::vector<std::string> files;
  std::string summary;
};

Result<platform::Sha256Digest> text_sha256(std::string_view text) {
  auto hash = platform::Sha256::start();
  if (!hash) return fail(std::move(hash.error()));
  hash->update(std::span<const char>(text.data(), text.size()));
  auto digest = hash->finish();
  if (!digest) return fail(std::move(digest.error()));
  return *digest;
}

Result<void> write_text(const fs::path& path, std::string_view text) {
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(text.data()),
                                             text.size());
  if (platform::file_has_content(path, bytes)) return {};
  if (auto made = platform::create_folders(path.parent_path()); !made) return fail(made.error());
  auto written = platform::replace_file(path, bytes, false);
  if (!written) return fail(platform::path_error(path, std::move(written.error())));
  return {};
}

// A layout path built from a version the server offers must stay inside the folder.
Result<void> check_portable(const std::string& path, std::string_view what) {
  if (packages::is_portable_path(path)) return {};
  return fail(platform::io_error("the server offers " + std::string(what) + " " +
                                 platform::debug_quote(path) +
                                 ", which cannot be a path inside a folder"));
}

Result<Offer> read_offer(const std::string& server_base, bool beta, term::SpinnerLine& line) {
  Offer offer;
  const auto fetch = [&](const std::string& path) -> Result<std::string> {
    auto text = packages::fetch_manifest_text(server_base + "/" + path);
    if (!text) return fail(std::move(text.error()));
    offer.manifests.push_back({path, *text});
    return std::move(*text);
  };
  const std::string webview_manifest = packages::manifest_path(packages::kWebviewFolderPath);
  auto webview_text = fetch(webview_manifest);
  if (!webview_text) return fail(std::move(webview_text.error()));
  auto webview = packages::parse_webview_manifest(*webview_text);
  if (!webview) return fail(std::move(webview.error()));
  offer.files.push_back(packages::webview_file_path(*webview, true));
  offer.files.push_back(packages::webview_file_path(*webview, false));
  offer.summary = "webview " + std::to_string(*webview);

  std::vector<bool> apps = {false};
  if (beta) apps.push_back(true);
  for (const bool beta_app : apps) {
    const std::string folder = packages::app_folder_path(beta_app);
    auto text = fetch(packages::manifest_path(folder));
    if (!text) return fail(std::move(text.error()));
    auto version = packages::parse_app_manifest(*text);
    if (!version) return fail(std::move(version.error()));
    const std::string file = packages::app_file_path(folder, *version);
    if (auto portable = check_portable(file, "the app file"); !portable)
      return fail(portable.error());
    offer.files.push_back(file);
    offer.summary += (beta_app ? ", beta app " : ", app ") + *version;
  }
  line.finish_with_message("Offered: " + offer.summary);
  return offer;
}

// The index entry of a file just downloaded: its size, and its SHA-256, the published one or,
// when the server publishes none, computed from a file whose ZIP structure is sound.
Result<packages::IndexedFile> downloaded_entry(
    const std::string& path, const fs::path& host,
    const std::optional<platform::Sha256Digest>& published) {
  auto source = platform::open_file_source(host);
  if (!source) return fail(platform::path_error(host, std::move(source.error())));
  packages::IndexedFile entry{path, source->size(), {}};
  if (published) {
    entry.sha256 = *published;
    return entry;
  }
  auto damage = packages::cached_file_damage(host, std::nullopt);
  if (!damage) return fail(std::move(damage.error()));
  if (*damage) {
    return fail(platform::io_error("the download of " + path + " " + **damage +
                                   " and the server publishes no SHA-256 for it"));
  }
  auto digest = packages::file_sha256(*source);
  if (!digest) return fail(std::move(digest.error()));
  entry.sha256 = *digest;
  return entry;
}

// Fails with SignerRefused naming `url` when signers are pinned and the APK `host` is not signed
// by pinned signers alone: a site without internet installs from the folder and could not
// fetch a better one.
Result<void> check_signers(const std::string& url, const fs::path& host,
                           const PackageJudge& judge) {
  if (!judge.pinning().pinned() || !url.ends_with(".apk")) return {};
  if (auto judged = judge.judge(url, host); !judged) return fail(std::move(judged.error()));
  return {};
}

// Brings one package file up to date; `previous` is its entry in the former index, if any.
Result<packages::IndexedFile> save_file(const fs::path& root, const std::string& server_base,
                                        const std::string& path,
                                        const packages::IndexedFile* previous,
                                        const PackageJudge& judge, SaveReport& report) {
  const std::string url = server_base + "/" + path;
  const fs::path host = packages::host_path_in(root, path);
  std::optional<platform::Sha256Digest> published;
  bool current = false;
  auto checked = tasks::Task::create(kFilePrefix)
                     .with_start_message("Checking " + path)
                     .with_success_message(path + " is current")
                     .with_failure_message("Can't save " + path)
                     .run([&](term::SpinnerLine& line) -> Result<void> {
                       auto sidecar = packages::fetch_published_sha256(url);
                       if (!sidecar) return fail(std::move(sidecar.error()));
                       published = *sidecar;
                       if (previous && (!published || *published == previous->sha256)) {
                         auto damage = packages::indexed_file_damage(host, *previous);
                         if (!damage) return fail(std::move(damage.error()));
                         current = !*damage;
                       }
                       if (!current) line.finish_with_message("Downloading " + path);
                       return {};
                     });
  if (!checked) return fail(std::move(checked.error()));
  if (current) {
    if (auto signers = check_signers(url, host, judge); !signers) return fail(signers.error());
    ++report.current;
    return *previous;
  }
  if (auto made = platform::create_folders(host.parent_path()); !made) return fail(made.error());
  auto downloaded = tasks::run_with_bar(tasks::new_byte_bar(1), [&](term::ByteBar& bar) {
    return packages::download_verified(bar, url, host, published);
  });
  if (!downloaded) return fail(std::move(downloaded.error()));
  if (auto signers = check_signers(url, host, judge); !signers) {
    std::error_code ec;
    fs::remove(host, ec);
    return fail(std::move(signers.error()));
  }
  auto entry = downloaded_entry(path, host, published);
  if (!entry) return fail(std::move(entry.error()));
  ++report.downloaded;
  report.downloaded_bytes += entry->size;
  return entry;
}

// Removes the host file of a layout path and the folders above it that it leaves empty.
bool remove_with_empty_parents(const fs::path& root, const std::string& path) {
  std::error_code ec;
  fs::path host = packages::host_path_in(root, path);
  const bool removed = fs::remove(host, ec);
  for (host = host.parent_path(); host != root && host.has_relative_path();
       host = host.parent_path()) {
    if (!fs::is_empty(host, ec) || ec || !fs::remove(host, ec)) break;
  }
  return removed;
}

}  // namespace

Result<SaveReport> save_package_folder(const std::string& folder, const std::string& server_base,
                                       bool beta, std::uint64_t unix_seconds,
                                       const packages::SignerPins& pins) {
  const fs::path root = platform::path_from_text(folder);
  if (auto made = platform::create_folders(root); !made) return fail(made.error());
  // An index that cannot be read only costs downloads: the folder is filled afresh, and nothing
  // of it is removed since what it listed is unknown.
  std::optional<packages::PackageIndex> previous;
  if (auto read = packages::read_folder_index(root); read) previous = std::move(*read);

  auto offer =
      tasks::Task::create(kManifestPrefix)
          .with_start_message("Reading the manifests from " + server_base)
          .with_failure_message("Can't read the manifests")
          .run([&](term::SpinnerLine& line) { return read_offer(server_base, beta, line); });
  if (!offer) return fail(std::move(offer.error()));

  SaveReport report;
  const PackageJudge judge(packages::SignerPinning::of(pins));
  packages::PackageIndex index{record::iso8601_utc(unix_seconds), server_base, beta, {}};
  std::vector<packages::IndexedFile> files;
  for (const std::string& path : offer->files) {
    auto entry = save_file(root, server_base, path, previous ? previous->find(path) : nullptr,
                           judge, report);
    if (!entry) return fail(std::move(entry.error()));
    const std::string sidecar =
        platform::sha256_hex(entry->sha256) + "  " + path.substr(path.rfind('/') + 1) + "\n";
    if (auto written = write_text(packages::host_path_in(root, path + ".sha256"), sidecar);
        !written) {
      return fail(std::move(written.error()));
    }
    files.push_back(std::move(*entry));
  }
  for (const Manifest& manifest : offer->manifests) {
    if (auto written = write_text(packages::host_path_in(root, manifest.path), manifest.text);
        !written) {
      return fail(std::move(written.error()));
    }
    auto digest = text_sha256(manifest.text);
    if (!digest) return fail(std::move(digest.error()));
    index.files.push_back({manifest.path, manifest.text.size(), *digest});
  }
  index.files.insert(index.files.end(), files.begin(), files.end());
  if (auto written = packages::write_folder_index(root, index); !written)
    return fail(written.error());

  if (previous) {
    for (const auto& old : previous->files) {
      if (index.find(old.path)) continue;
      const bool removed = remove_with_empty_parents(root, old.path);
      (void)remove_with_empty_parents(root, old.path + ".sha256");
      if (removed && !old.path.ends_with("/version.json")) ++report.removed;
    }
  }
  return report;
}

}  // namespace velmora::installer
