#include "report/file_outputs.h"

#include <span>
#include <vector>

namespace velmora::report {
namespace {

// Writes go to the disk in pieces of this size.
constexpr std::size_t kBufferBytes = 256 * 1024;

}  // namespace

platform::IoResult<FileOutput> FileOutput::create(const std::filesystem::path& path) {
  auto sink = platform::FileSink::create(path);
  if (!sink) return tl::unexpected(std::move(sink.error()));
  return FileOutput(std::move(*sink));
}

void FileOutput::write(std::string_view text) {
  if (error_) return;
  buffer_ += text;
  if (buffer_.size() >= kBufferBytes) flush();
}

void FileOutput::flush() {
  if (!error_ && !buffer_.empty()) {
    if (auto written = sink_.write(std::span<const char>(buffer_.data(), buffer_.size()));
        !written) {
      error_ = std::move(written.error());
    }
  }
  buffer_.clear();
}

platform::IoResult<void> FileOutput::commit() {
  flush();
  if (error_) {
    sink_.remove();
    return tl::unexpected(*error_);
  }
  return sink_.commit();
}

platform::IoResult<FileSpool> FileSpool::create(const std::filesystem::path& folder) {
  auto file = platform::ScratchFile::create(folder);
  if (!file) return tl::unexpected(std::move(file.error()));
  return FileSpool(std::move(*file));
}

void FileSpool::write(std::string_view text) {
  if (error_) return;
  buffer_ += text;
  if (buffer_.size() >= kBufferBytes) flush();
}

void FileSpool::flush() {
  if (!error_ && !buffer_.empty()) {
    if (auto added = file_.append(std::span<const char>(buffer_.data(), buffer_.size())); !added) {
      error_ = std::move(added.error());
    }
  }
  buffer_.clear();
}

void FileSpool::copy_to(TextSink& out) {
  flush();
  if (error_) return;
  std::vector<char> piece(kBufferBytes);
  for (std::uint64_t offset = 0; offset < file_.size();) {
    auto n = file_.read_at(offset, piece.data(), piece.size());
    if (!n || *n == 0) {
      if (!n) error_ = std::move(n.error());
      if (n && *n == 0) error_ = platform::io_error("the spool ended before its size");
      return;
    }
    out.write(std::string_view(piece.data(), *n));
    offset += *n;
  }
}

void FileSpool::clear() {
  buffer_.clear();
  if (error_) return;
  if (auto cleared = file_.clear(); !cleared) error_ = std::move(cleared.error());
}

}  // namespace velmora::report
