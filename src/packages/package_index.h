// The index of a package folder: which files it holds (layout paths), their sizes and SHA-256,
// when it was brought up to date and from which server. A JSON document, "index.json" at the
// folder's top, written with '\n' line ends and read with '\n' or "\r\n".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/sha256.h"

namespace velmora::packages {

// The index's file name at the top of a package folder.
inline constexpr std::string_view kIndexFileName = "index.json";
// The index format this installer writes and reads.
inline constexpr int kIndexFormat = 1;
// The most of an index that is read; a folder of a few files needs a few KiB.
inline constexpr std::size_t kIndexLimit = 1024 * 1024;

// One file of the folder: its layout path, size and SHA-256.
struct IndexedFile {
  std::string path;
  std::uint64_t size = 0;
  platform::Sha256Digest sha256{};

  friend bool operator==(const IndexedFile&, const IndexedFile&) = default;
};

struct PackageIndex {
  std::string saved;   // when the folder was last brought up to date ("YYYY-MM-DDTHH:MM:SSZ")
  std::string server;  // the package server it was saved from
  bool beta = false;   // the beta app's files are included
  std::vector<IndexedFile> files;

  // The entry for the layout path `path`, or null when the folder does not list it.
  const IndexedFile* find(std::string_view path) const;

  friend bool operator==(const PackageIndex&, const PackageIndex&) = default;
};

// The index as its file's text: a JSON object ("format", "saved", "server", "beta", "files": an
// array of {"path", "size", "sha256"} with lower-case hex digests), two-blank indents, '\n' line
// ends, one at the end.
std::string format_index(const PackageIndex& index);

// Reads format_index's text (any JSON whitespace, "\r\n" included; members in any order; other
// members are skipped). Returns the reason for anything else: not JSON, a format other than
// kIndexFormat, a member missing or of another type, a path that is not portable
// (is_portable_path) or listed twice, a digest that is not 64 hex digits.
tl::expected<PackageIndex, std::string> parse_index(std::string_view text);

}  // namespace velmora::packages
