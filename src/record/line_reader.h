// One record line read back into its contents: the inverse of record_line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "record/install_record.h"

namespace velmora::record {

// Why a line of a record file is not read as a record.
struct LineFault {
  enum class Kind {
    Blank,    // nothing but white space
    Torn,     // a record cut short: its write was cut off (a station lost power)
    Foreign,  // not a record line: not JSON, or JSON that is not an install record
    TooLong,  // longer than the reader holds (see RecordReader)
  };
  Kind kind = Kind::Foreign;
  std::string what;  // one line for a person, safe to show: no byte of the line appears raw
};

// Reads one line, without its line break (a carriage return before it is white space), into
// `record`: its previous content is replaced, its buffers are reused. Returns the fault when the
// line is not a record; `record` then holds whatever was read before the fault.
//
// Every line record_line writes reads back to an equal record (the password aside: it is never
// written, so it reads back empty). A line of a later version reads as far as this version
// knows it: members it does not know are skipped. A line of an earlier version reads with the
// members it lacks left at their defaults. Only "time" (as iso8601_utc writes it) and "serial"
// must be there; a known member holding another kind of value (or a word that is not one of its
// words, such as a "run" other than "install" and "update") makes the line Foreign, naming it.
// Linear in the line's length.
std::optional<LineFault> parse_record_line(std::string_view line, InstallRecord& record);

}  // namespace velmora::record
