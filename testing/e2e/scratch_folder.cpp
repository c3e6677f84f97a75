#include "scratch_folder.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "record/record_reader.h"

namespace e2e {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const std::string& prefix) {
  static std::atomic<int> counter{0};
  path_ = fs::temp_directory_path() /
          (prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path ScratchFolder::write(const std::string& name, const std::string& text) const {
  std::ofstream(path_ / name, std::ios::binary) << text;
  fs::permissions(path_ / name, fs::perms::owner_read | fs::perms::owner_write);
  return path_ / name;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<nlohmann::json> record_lines(const fs::path& path) {
  std::vector<nlohmann::json> lines;
  auto reader = velmora::record::open_record_file(path);
  // A missing record is no lines: a test that expects some says so.
  if (!reader) return lines;
  velmora::record::InstallRecord record;
  using Step = velmora::record::RecordReader::Step;
  while (true) {
    const auto step = reader->next(record);
    if (!step) throw std::runtime_error(reader->file() + ": " + step.error().message());
    if (*step == Step::End) return lines;
    if (*step == Step::Problem) throw std::runtime_error(reader->problem().text());
    lines.push_back(nlohmann::json::parse(reader->line_text()));
  }
}

}  // namespace e2e
