#include "record/record_reader.h"

#include <cstring>

#include "platform/files.h"
#include "record/json_cursor.h"

namespace velmora::record {
namespace {

// How much is asked of the source at a time, beyond the longest line held.
constexpr std::size_t kReadBytes = std::size_t{256} << 10;

// How every record line the writer writes begins. Inside a JSON string the quotes would be
// escaped, so in a line these bytes begin an object with "time" first: a record.
constexpr std::string_view kRecordStart = "{\"time\":\"";

}  // namespace

std::string LineProblem::text() const {
  return file + ":" + std::to_string(line) + ": " + fault.what;
}

RecordReader::RecordReader(std::unique_ptr<platform::ByteSource> source, std::string file,
                           std::size_t max_line_bytes)
    : source_(std::move(source)),
      file_(std::move(file)),
      max_line_(max_line_bytes),
      capacity_(max_line_bytes + kReadBytes),
      buffer_(new char[capacity_]) {}

platform::IoResult<RecordReader::Step> RecordReader::next(InstallRecord& record) {
  if (!starts_.empty()) {
    if (piece_ + 1 < starts_.size()) return torn_piece();
    const std::string_view rest = torn_line_.substr(starts_[piece_]);
    starts_.clear();
    return judge_whole(rest, record);
  }
  while (true) {
    const void* found =
        scan_ < end_ ? std::memchr(buffer_.get() + scan_, '\n', end_ - scan_) : nullptr;
    if (found != nullptr) {
      const std::size_t line_end = static_cast<const char*>(found) - buffer_.get();
      const std::string_view line(buffer_.get() + begin_, line_end - begin_);
      begin_ = scan_ = line_end + 1;
      ++line_number_;
      if (over_ || line.size() > max_line_) return too_long();
      return judge(line, record);
    }
    scan_ = end_;
    // A line that cannot be held: its bytes are dropped as they come, up to its line break.
    if (over_ || end_ - begin_ > max_line_) {
      over_ = true;
      begin_ = scan_ = end_ = 0;
    }
    if (at_end_) {
      if (over_) {
        ++line_number_;
        return too_long();
      }
      if (begin_ == end_) return Step::End;
      const std::string_view line(buffer_.get() + begin_, end_ - begin_);
      begin_ = scan_ = end_;
      ++line_number_;
      return judge(line, record);
    }
    if (auto filled = fill(); !filled) return tl::unexpected(std::move(filled.error()));
  }
}

platform::IoResult<void> RecordReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    scan_ -= begin_;
    begin_ = 0;
  }
  auto count = source_->read(buffer_.get() + end_, capacity_ - end_);
  if (!count) {
    at_end_ = true;
    begin_ = scan_ = end_ = 0;
    over_ = false;
    return tl::unexpected(std::move(count.error()));
  }
  if (*count == 0) at_end_ = true;
  end_ += *count;
  return {};
}

RecordReader::Step RecordReader::judge(std::string_view line, InstallRecord& record) {
  if (judge_whole(line, record) == Step::Record) return Step::Record;
  if (problem_.fault.kind == LineFault::Kind::Blank) return Step::Problem;
  // A write cut short, then the next run's line appended to it: the record after it is read.
  // The line splits before every record start up to the first from which it is one JSON value
  // (a record, or a line that says why it is none), or else up to the last.
  starts_.assign(1, 0);
  for (std::size_t at = line.find(kRecordStart, 1); at != std::string_view::npos;
       at = line.find(kRecordStart, at + 1)) {
    starts_.push_back(at);
  }
  const std::size_t last =
      JsonCursor::first_whole_value(line, starts_).value_or(starts_.size() - 1);
  if (last == 0) {
    starts_.clear();
    return Step::Problem;
  }
  starts_.resize(last + 1);
  torn_line_ = line;
  piece_ = 0;
  return torn_piece();
}

RecordReader::Step RecordReader::judge_whole(std::string_view line, InstallRecord& record) {
  auto fault = parse_record_line(line, record);
  if (!fault) {
    line_text_ = line;
    return Step::Record;
  }
  problem_ = {file_, line_number_, std::move(*fault)};
  return Step::Problem;
}

RecordReader::Step RecordReader::torn_piece() {
  const std::size_t at = starts_[piece_];
  ++piece_;
  const std::string_view before = torn_line_.substr(at, starts_[piece_] - at);
  const std::string size = std::to_string(before.size());
  if (before.starts_with(kRecordStart)) {
    problem_.fault = {LineFault::Kind::Torn, "torn record: it breaks off after " + size +
                                                 " bytes, and another record follows on the line"};
  } else if (before.find_first_not_of('\0') == std::string_view::npos) {
    // What a file system may leave of a write that never reached the disk.
    problem_.fault = {LineFault::Kind::Torn,
                      "torn record: " + size + " zero bytes where a write was lost"};
  } else {
    problem_.fault = {LineFault::Kind::Foreign,
                      "not a record: " + size + " bytes before a record on the same line"};
  }
  problem_.file = file_;
  problem_.line = line_number_;
  return Step::Problem;
}

RecordReader::Step RecordReader::too_long() {
  over_ = false;
  problem_ = {file_, line_number_,
              LineFault{LineFault::Kind::TooLong,
                        "longer than " + std::to_string(max_line_) + " bytes: skipped unread"}};
  return Step::Problem;
}

platform::IoResult<RecordReader> open_record_file(const std::filesystem::path& path,
                                                  std::size_t max_line_bytes) {
  auto source = platform::open_file_source(path);
  if (!source) return tl::unexpected(platform::path_error(path, std::move(source.error())));
  return RecordReader(std::make_unique<platform::FileSource>(std::move(*source)),
                      platform::path_text(path), max_line_bytes);
}

}  // namespace velmora::record
