// Error values of the host facilities. Each renders a user message and a one-line diagnostic.
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace velmora::platform {

// An operating-system input/output failure.
struct IoError {
  int code = 0;      // errno on POSIX, GetLastError() on Windows; 0 for a failure of our own
  std::string text;  // the system's description, or ours when code is 0

  // The system's text, followed by " (os error N)" when a code is known.
  std::string message() const;
  // One line: IoError(N, "text").
  std::string diagnostic() const;
};

// Returns the IoError for the calling thread's last system error (errno / GetLastError()).
IoError last_io_error();
// Returns the IoError for a known system error code.
IoError io_error_from_code(int code);
// Returns an IoError of our own wording, with no system code.
IoError io_error(std::string text);

// A failed HTTPS request: connection, TLS, status, body reading or decoding.
struct HttpsError {
  std::string text;
  int status = 0;  // the server's error status (>= 400) when that is the failure, else 0
  std::string message() const { return text; }
  std::string diagnostic() const;  // HttpsError("text")
};

// A failed lookup of the host's IANA time zone.
struct TimeZoneError {
  std::string text;
  std::string message() const { return text; }
  std::string diagnostic() const;  // TimeZoneError("text")
};

// The host clock reads a time before 1970-01-01 00:00:00 UTC.
struct ClockError {
  std::string message() const;
  std::string diagnostic() const;  // ClockError("text")
};

template <class T>
using IoResult = tl::expected<T, IoError>;

}  // namespace velmora::platform
