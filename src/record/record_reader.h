// Record files read back line by line, in constant memory whatever their size: for reports over
// the records of many stations, and for the checks of the test equipment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_source.h"
#include "platform/errors.h"
#include "record/install_record.h"
#include "record/line_reader.h"

namespace velmora::record {

// A line of a record file that was skipped, and why.
struct LineProblem {
  std::string file;        // the file as its reader names it
  std::uint64_t line = 0;  // counted from 1
  LineFault fault;

  // "FILE:LINE: what", on one line.
  std::string text() const;
};

// The longest line a reader holds by default: a thousand times a real record line.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// Reads the lines of one record file in order. A line that is not a record (blank, torn, foreign,
// too long) is a problem to report, never the end: the reader goes on with the next line. A
// write cut short that the next run's line was appended to (a station that lost power) is one
// problem and then the record after it, both with that line's number. A last line without its
// line break reads like any other: when its record is whole, it is read.
class RecordReader {
 public:
  enum class Step { Record, Problem, End };

  // Reads `source`, which it owns, naming it `file` in problems. A line longer than
  // `max_line_bytes` (its line break not counted) is a TooLong problem, and no more than that of
  // it is ever held: memory stays about max_line_bytes plus one read's worth.
  RecordReader(std::unique_ptr<platform::ByteSource> source, std::string file,
               std::size_t max_line_bytes = kMaxLineBytes);

  // Reads on to the next record or skipped line: Record has filled `record` (as
  // parse_record_line does: its buffers are reused, so one record may serve a whole file),
  // Problem has set problem(); End once the source is exhausted, and on every call after. Fails
  // with the source's read error, after which the reader is at its end.
  platform::IoResult<Step> next(InstallRecord& record);

  // The line the last Problem skipped.
  const LineProblem& problem() const { return problem_; }
  // The text of the last Record (its line, or the part of it after a torn record), without the
  // line break; valid until the next call.
  std::string_view line_text() const { return line_text_; }
  // The number of the line of the last Record or Problem; 0 before the first.
  std::uint64_t line_number() const { return line_number_; }
  const std::string& file() const { return file_; }

 private:
  // Reads more of the source behind what is held, first moving what is held to the front.
  platform::IoResult<void> fill();
  // Reads a line, splitting it where a torn record is followed by another.
  Step judge(std::string_view line, InstallRecord& record);
  // Reads a line or the rest of one as a record, never splitting it.
  Step judge_whole(std::string_view line, InstallRecord& record);
  // The next piece of torn_line_ before a record start, as a problem.
  Step torn_piece();
  Step too_long();

  std::unique_ptr<platform::ByteSource> source_;
  std::string file_;
  std::size_t max_line_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;  // the first byte of the line not read yet
  std::size_t scan_ = 0;   // where the search for its line break goes on
  std::size_t end_ = 0;    // the end of what is held
  bool at_end_ = false;    // the source has nothing more
  bool over_ = false;      // within a line too long to hold, dropping its bytes
  std::uint64_t line_number_ = 0;
  // A line of torn records being read: where its pieces start (the last piece is read as a
  // record, the others are problems) and the piece read next.
  std::string_view torn_line_;
  std::vector<std::size_t> starts_;
  std::size_t piece_ = 0;
  std::string_view line_text_;
  LineProblem problem_;
};

// Opens the host file at `path` for reading records; its problems name it by the path's text.
// Fails with the system's error, naming the file.
platform::IoResult<RecordReader> open_record_file(const std::filesystem::path& path,
                                                  std::size_t max_line_bytes = kMaxLineBytes);

}  // namespace velmora::record
