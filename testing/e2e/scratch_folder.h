// A test's own folder for answers, records and package folders, and the readers its checks use.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

// A fresh folder under the system's temporary folder, named `prefix`-PID-N; removed with all it
// holds when the object ends.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Writes `text` as the file `name`, readable by its owner alone (an answers file may hold a
  // password); returns its path.
  std::filesystem::path write(const std::string& name, const std::string& text) const;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Every line of an install record file, read by the record's reader and handed on as the JSON
// object it holds; none for a file that cannot be opened. Throws std::runtime_error naming the
// file and line ("FILE:LINE: problem") on a line that is not a record.
std::vector<nlohmann::json> record_lines(const std::filesystem::path& path);

}  // namespace e2e
