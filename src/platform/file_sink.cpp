/*
 * Covers the parts of FileSink that need no system calls of their own: moving, giving up the
 * output, naming the partial file and clearing leftovers. Destruction and remove() both go through
 * discard(), remove() after switching resumable_ off. Leftovers are recognised by the process id
 * in their names and deleted only when that process no longer runs.
 */
#include "platform/file_sink.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace velmora::platform {
namespace {

// The process id of a "<name>.part-<pid>" file name, or nullopt for any other name.
template <class Char>
std::optional<std::uint32_t> temporary_owner(std::basic_string_view<Char> name) {
  static constexpr Char kMarker[] = {'.', 'p', 'a', 'r', 't', '-'};
  const std::basic_string_view<Char> marker(kMarker, std::size(kMarker));
  // The last marker counts: "a.part-1.part-42" belongs to process 42. A name that starts with the
  // marker has no base name and is refused.
  const std::size_t at = name.rfind(marker);
  if (at == std::basic_string_view<Char>::npos || at == 0) return std::nullopt;
  const auto digits = name.substr(at + marker.size());
  // UINT32_MAX has ten digits, so longer runs cannot be valid, and ten digits cannot overflow the
  // 64-bit pid.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t pid = 0;
  for (const Char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (pid == 0 || pid > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

}  // namespace

FileSink::FileSink(FileSink&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      handle_(std::exchange(other.handle_, -1)),
      resumable_(other.resumable_),
      committed_(std::exchange(other.committed_, true)) {}

FileSink::~FileSink() {
  discard();
}

void FileSink::remove() {
  resumable_ = false;
  discard();
}

std::filesystem::path FileSink::partial_path(const std::filesystem::path& path) {
  std::filesystem::path partial = path;
  partial += ".partial";
  return partial;
}

void FileSink::remove_stale_temporaries(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // An error on opening or advancing ends the scan quietly; failed removals are skipped.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Held by value: the name of a temporary path would dangle.
    const fs::path name = it->path().filename();
    const auto pid = temporary_owner(std::basic_string_view<fs::path::value_type>(name.native()));
    if (!pid || process_running(*pid)) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

}  // namespace velmora::platform
