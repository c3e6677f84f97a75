#include "station_log.h"

#include <array>
#include <fstream>
#include <string_view>

namespace soak {
namespace {

// The lines that end a display: these whole texts, or texts starting with these prefixes; any
// other line is a finished task or a note.
constexpr std::array<std::string_view, 2> kEndTexts = {"done", "stopped"};
constexpr std::array<std::string_view, 2> kEndPrefixes = {"failed: ", "left alone: "};

}  // namespace

void StationLog::poll() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string chunk((std::istreambuf_iterator<char>(in)), {});
  offset_ += chunk.size();
  partial_ += chunk;
  std::size_t start = 0;
  for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
    take_line(partial_.substr(start, end - start));
  }
  partial_.erase(0, start);
}

void StationLog::take_line(const std::string& line) {
  // "127.0.0.1:40123: TEXT": the serial itself holds a colon, so the separator is ": ".
  const std::size_t separator = line.find(": ");
  if (separator == std::string::npos) return;
  const std::string serial = line.substr(0, separator);
  const std::string text = line.substr(separator + 2);
  bool ends = false;
  for (const std::string_view whole : kEndTexts) ends = ends || text == whole;
  for (const std::string_view prefix : kEndPrefixes) ends = ends || text.starts_with(prefix);
  if (ends) finals_.try_emplace(serial, text);
}

std::optional<std::string> StationLog::final_line(const std::string& adb_serial) const {
  const auto found = finals_.find(adb_serial);
  if (found == finals_.end()) return std::nullopt;
  return found->second;
}

}  // namespace soak
