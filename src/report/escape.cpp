#include "report/escape.h"

#include "platform/text.h"

namespace velmora::report {
namespace {

using platform::TextShape;

void append_markup_char(std::string& out, char c) {
  switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
  }
}

}  // namespace

std::string csv_field(std::string_view text) {
  std::string visible = platform::escape_for_display(text, TextShape::Lines);
  if (!visible.empty()) {
    const char first = visible.front();
    if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' ||
        first == '\r') {
      visible.insert(visible.begin(), '\'');
    }
  }
  if (visible.find_first_of(",\"\r\n") == std::string::npos) return visible;
  std::string quoted = "\"";
  quoted.reserve(visible.size() + 2);
  for (const char c : visible) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string json_text(std::string_view text) {
  const std::string visible = platform::escape_for_display(text, TextShape::OneLine);
  std::string out;
  out.reserve(visible.size());
  for (const char c : visible) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string html_text(std::string_view text) {
  const std::string visible = platform::escape_for_display(text, TextShape::OneLine);
  std::string out;
  out.reserve(visible.size());
  for (const char c : visible) append_markup_char(out, c);
  return out;
}

std::string xml_text(std::string_view text, bool attribute) {
  const std::string visible =
      platform::escape_for_display(text, attribute ? TextShape::OneLine : TextShape::Lines);
  std::string out;
  out.reserve(visible.size());
  for (std::size_t i = 0; i < visible.size(); ++i) {
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8.
    if (visible.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < visible.size() &&
        (visible[i + 2] == '\xBE' || visible[i + 2] == '\xBF')) {
      out += visible[i + 2] == '\xBE' ? "&lt;U+FFFE&gt;" : "&lt;U+FFFF&gt;";
      i += 2;
      continue;
    }
    append_markup_char(out, visible[i]);
  }
  return out;
}

std::string shortened(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // Back up over continuation bytes to the start of a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

}  // namespace velmora::report
