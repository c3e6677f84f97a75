// The station's plain standard error, followed as it grows: the line that ends each display.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace soak {

class StationLog {
 public:
  explicit StationLog(std::filesystem::path file) : file_(std::move(file)) {}

  // Reads what the station wrote since the last call.
  void poll();
  // The text after "SERIAL: " of the first line that ended the display listed as `adb_serial`
  // ("done", "failed: ...", "stopped", "left alone: ..."); nullopt while none has come.
  std::optional<std::string> final_line(const std::string& adb_serial) const;

 private:
  void take_line(const std::string& line);

  std::filesystem::path file_;
  std::uintmax_t offset_ = 0;
  std::string partial_;
  std::map<std::string, std::string> finals_;
};

}  // namespace soak
