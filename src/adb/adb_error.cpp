#include "adb/adb_error.h"

#include "platform/text.h"

namespace velmora::adb {

std::string AdbError::message() const {
  switch (kind) {
    case Kind::Io:
      return io.message();
    case Kind::DeviceNotFound:
      return "Device not found: " + text;
    case Kind::RequestFailed:
      return "ADB request failed - " + text;
    case Kind::Protocol:
    case Kind::Local:
    case Kind::TimedOut:
      break;
  }
  return text;
}

std::string AdbError::diagnostic() const {
  using platform::debug_quote;
  switch (kind) {
    case Kind::Io:
      return "Io(" + io.diagnostic() + ")";
    case Kind::DeviceNotFound:
      return "DeviceNotFound(" + debug_quote(text) + ")";
    case Kind::RequestFailed:
      return "AdbRequestFailed(" + debug_quote(text) + ")";
    case Kind::Protocol:
      return "Protocol(" + debug_quote(text) + ")";
    case Kind::Local:
      return "Local(" + debug_quote(text) + ")";
    case Kind::TimedOut:
      return "TimedOut(" + debug_quote(text) + ")";
  }
  return "Protocol(" + debug_quote(text) + ")";
}

AdbError AdbError::from_io(platform::IoError error) {
  AdbError e;
  e.kind = Kind::Io;
  e.text = error.text;
  e.io = std::move(error);
  return e;
}

AdbError AdbError::device_not_found(std::string text) {
  return AdbError{Kind::DeviceNotFound, std::move(text), {}};
}

AdbError AdbError::request_failed(std::string server_text) {
  return AdbError{Kind::RequestFailed, std::move(server_text), {}};
}

AdbError AdbError::protocol(std::string text) {
  return AdbError{Kind::Protocol, std::move(text), {}};
}

AdbError AdbError::local(std::string text) {
  return AdbError{Kind::Local, std::move(text), {}};
}

AdbError AdbError::timed_out(std::string text) {
  return AdbError{Kind::TimedOut, std::move(text), {}};
}

}  // namespace velmora::adb
