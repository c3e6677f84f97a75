// The ADB client's error value.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "platform/errors.h"

namespace velmora::adb {

struct AdbError {
  enum class Kind {
    Io,              // connecting to or talking with the ADB server failed (system error)
    DeviceNotFound,  // device selection found none or several devices
    RequestFailed,   // the server answered FAIL
    Protocol,        // the peer broke the protocol (malformed reply, bad channel, ...)
    Local,           // a local precondition failed (host file, clock, ...)
    TimedOut,        // the server or the device stayed silent beyond its limit
  };

  Kind kind = Kind::Protocol;
  std::string text;        // the reason, without the kind's prefix
  platform::IoError io{};  // the system error, for Kind::Io

  // "Device not found: <text>", "ADB request failed - <text>", the system text, or <text>.
  std::string message() const;
  // One line, for example DeviceNotFound("no device connected").
  std::string diagnostic() const;

  static AdbError from_io(platform::IoError error);
  static AdbError device_not_found(std::string text);
  static AdbError request_failed(std::string server_text);
  static AdbError protocol(std::string text);
  static AdbError local(std::string text);
  static AdbError timed_out(std::string text);
};

template <class T>
using AdbResult = tl::expected<T, AdbError>;

}  // namespace velmora::adb
