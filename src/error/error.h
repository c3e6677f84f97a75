// InstallerError, the installer's one error type, and Result<T>.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include <tl/expected.hpp>

#include "adb/adb_error.h"
#include "platform/errors.h"

namespace velmora {

// The kinds, in tag order.
enum class ErrorKind : std::uint8_t {
  AdbClient,
  IOError,
  HttpError,
  SerializeError,
  IanaError,
  SystemTimeError,
  PermissionError,
  DeviceOwner,
  PackageVersion,
  PmError,
  LogoNotFound,
  InstallerNotFound,
  AppStart,        // the activity manager refused to start the app's main activity
  NotProvisioned,  // a maintenance run found a display it must leave alone
  SignerRefused,   // a package file is signed by a signer the run does not trust
};

// The JSON reader's or writer's error.
struct JsonError {
  std::string text;
  std::string message() const { return text; }
  std::string diagnostic() const;  // JsonError("text")
};

struct PermissionFailure {
  enum class Reason { Unchangeable, Unknown };
  Reason reason;
  std::string permission;
};

struct DeviceOwnerFailure {
  // NotTheApp: a maintenance run found another owner, or none, and changes nothing.
  enum class Reason { AlreadyOwned, Unknown, NotTheApp };
  Reason reason;
  std::string output;  // the device tool's output, for Unknown; the owner found, for NotTheApp
};

struct PackageVersionMissing {
  std::string package;
};

struct PackageManagerFailure {
  std::string operation, argument, output;
};

struct LogoMissing {
  std::string path;
};

struct UnsupportedDevice {
  std::string vendor, model, android_version;
};

struct AppStartFailure {
  std::string component, output;
};

// Why a maintenance run leaves a display alone, as the line shown for it reads.
struct NotProvisionedDisplay {
  std::string reason;
};

// A package file refused for its signers before any byte of it reached a display, as the
// refusal reads: the file, the digests found and the variable that sets the trusted ones.
struct UntrustedSigner {
  std::string refusal;
};

class InstallerError {
 public:
  // Payload alternatives, in tag order.
  using Payload =
      std::variant<adb::AdbError, platform::IoError, platform::HttpsError, JsonError,
                   platform::TimeZoneError, platform::ClockError, PermissionFailure,
                   DeviceOwnerFailure, PackageVersionMissing, PackageManagerFailure, LogoMissing,
                   UnsupportedDevice, AppStartFailure, NotProvisionedDisplay, UntrustedSigner>;

  // Wraps a platform error or an installer judgement; the payload is moved in unchanged.
  // Implicit, so that a failing platform call converts where a Result is returned.
  template <class T>
  requires std::is_constructible_v<Payload, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, InstallerError>)InstallerError(T&& payload)
      : payload_(std::forward<T>(payload)) {}  // NOLINT

  static InstallerError permission_unchangeable(std::string permission);
  static InstallerError permission_unknown(std::string permission);
  static InstallerError device_owner_already_owned();
  static InstallerError device_owner_unknown(std::string output);
  // `owner`: the owner's component as the device reports it, empty when none is set.
  static InstallerError device_owner_not_the_app(std::string owner);
  static InstallerError package_version(std::string package);
  static InstallerError pm_error(std::string operation, std::string argument, std::string output);
  static InstallerError logo_not_found(std::string path);
  static InstallerError installer_not_found(std::string vendor, std::string model,
                                            std::string android_version);
  static InstallerError app_start(std::string component, std::string output);
  // `reason`: installer::not_provisioned_reason's line, shown as the message.
  static InstallerError not_provisioned(std::string reason);
  // `refusal`: packages::signer_refusal's text, shown as the message.
  static InstallerError signer_refused(std::string refusal);

  ErrorKind kind() const { return static_cast<ErrorKind>(payload_.index()); }
  const Payload& payload() const { return payload_; }

  // The user message shown by the final report; may span several lines.
  std::string message() const;
  // The one-line diagnostic form printed when a task fails.
  std::string diagnostic() const;

 private:
  Payload payload_;
};

template <class T>
using Result = tl::expected<T, InstallerError>;

// Shorthand for returning an error from a function that returns Result<T>.
inline tl::unexpected<InstallerError> fail(InstallerError error) {
  return tl::unexpected<InstallerError>(std::move(error));
}

}  // namespace velmora
