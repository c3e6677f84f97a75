// Text from a display or the record made safe for what reads each report file. Every function
// first makes the text visible (platform::escape_for_display: control characters, bidi controls
// and bytes that are not UTF-8 written as \xNN or <U+XXXX>), so a hostile serial reads the same in
// every file and on the terminal, then applies the file format's own rules. Linear in the input.
#pragma once

#include <string>
#include <string_view>

namespace velmora::report {

// One CSV field (RFC 4180): line feeds and tabs kept, other controls made visible; prefixed with
// ' when it starts with =, +, -, @, a tab or a carriage return, so a spreadsheet never reads it as
// a formula; in double quotes, inner quotes doubled, when it holds a comma, a quote, CR or LF.
std::string csv_field(std::string_view text);

// Text for HTML element content or a quoted attribute value: one line, & < > " ' as character
// references.
std::string html_text(std::string_view text);

// Text for XML 1.0 element content (`attribute` false: line feeds and tabs kept) or a quoted
// attribute value (true: one line). & < > " ' as character references, and the two characters
// XML 1.0 forbids that escape_for_display keeps, U+FFFE and U+FFFF, as <U+FFFE> and <U+FFFF>.
std::string xml_text(std::string_view text, bool attribute);

// Text for the inside of a JSON string (RFC 8259), on one line: " and \ escaped, and < > &
// written as \u003c \u003e \u0026, so the string stays inert even inside an HTML script.
std::string json_text(std::string_view text);

// At most `max_bytes` of `text`, cut at a character boundary, with "..." when cut.
std::string shortened(std::string_view text, std::size_t max_bytes);

}  // namespace velmora::report
