/*
 * Builds the texts of the error values: message() is for users, while diagnostic() names the type
 * and quotes the text through debug_quote to fit one line.
 */
#include "platform/errors.h"

#include "platform/text.h"

namespace velmora::platform {

std::string IoError::message() const {
  // Code 0 means no system code, so no suffix; code 5 appends " (os error 5)".
  if (code == 0) return text;
  return text + " (os error " + std::to_string(code) + ")";
}

std::string IoError::diagnostic() const {
  return "IoError(" + std::to_string(code) + ", " + debug_quote(text) + ")";
}

IoError io_error(std::string text) {
  return IoError{0, std::move(text)};
}

std::string HttpsError::diagnostic() const {
  return "HttpsError(" + debug_quote(text) + ")";
}

std::string TimeZoneError::diagnostic() const {
  return "TimeZoneError(" + debug_quote(text) + ")";
}

std::string ClockError::message() const {
  return "The host clock is set to a time before the Unix epoch (1970-01-01 00:00:00 UTC)";
}

std::string ClockError::diagnostic() const {
  return "ClockError(" + debug_quote(message()) + ")";
}

}  // namespace velmora::platform
