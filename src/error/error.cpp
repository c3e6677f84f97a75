/*
 * Builds InstallerError values and turns them into text. The named factories each fill one payload
 * struct, which the implicit constructor in the header wraps into the variant. message() and
 * diagnostic() then visit that variant: the first gives the user's wording, the second a tagged
 * form with the fields quoted. The tags in diagnostic() are the ErrorKind names, not the payload
 * struct names.
 */
#include "error/error.h"

#include "platform/text.h"

namespace velmora {
namespace {

using platform::debug_quote;

// Joins several lambdas into one callable: it inherits from each, and the using declaration puts
// their call operators into one overload set, so std::visit picks the lambda by payload type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 14 (the fuzz build) does not deduce an aggregate's template arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string JsonError::diagnostic() const {
  return "JsonError(" + debug_quote(text) + ")";
}

// The returned struct becomes an InstallerError through the class's implicit template constructor;
// the other factories rely on it too.
InstallerError InstallerError::permission_unchangeable(std::string permission) {
  return PermissionFailure{PermissionFailure::Reason::Unchangeable, std::move(permission)};
}

InstallerError InstallerError::permission_unknown(std::string permission) {
  return PermissionFailure{PermissionFailure::Reason::Unknown, std::move(permission)};
}

// The output stays empty because neither text for this reason reads it.
InstallerError InstallerError::device_owner_already_owned() {
  return DeviceOwnerFailure{DeviceOwnerFailure::Reason::AlreadyOwned, {}};
}

InstallerError InstallerError::device_owner_unknown(std::string output) {
  return DeviceOwnerFailure{DeviceOwnerFailure::Reason::Unknown, std::move(output)};
}

// An empty owner is a valid argument and means that no owner is set; message() words that case
// differently.
InstallerError InstallerError::device_owner_not_the_app(std::string owner) {
  return DeviceOwnerFailure{DeviceOwnerFailure::Reason::NotTheApp, std::move(owner)};
}

InstallerError InstallerError::package_version(std::string package) {
  return PackageVersionMissing{std::move(package)};
}

// All three are strings, so swapped arguments would still compile. The order must match the
// struct's fields: operation, argument, output.
InstallerError InstallerError::pm_error(std::string operation, std::string argument,
                                        std::string output) {
  return PackageManagerFailure{std::move(operation), std::move(argument), std::move(output)};
}

InstallerError InstallerError::logo_not_found(std::string path) {
  return LogoMissing{std::move(path)};
}

// The fields are filled by position here as well: vendor, model, version.
InstallerError InstallerError::installer_not_found(std::string vendor, std::string model,
                                                   std::string android_version) {
  return UnsupportedDevice{std::move(vendor), std::move(model), std::move(android_version)};
}

InstallerError InstallerError::app_start(std::string component, std::string output) {
  return AppStartFailure{std::move(component), std::move(output)};
}

InstallerError InstallerError::not_provisioned(std::string reason) {
  return NotProvisionedDisplay{std::move(reason)};
}

InstallerError InstallerError::signer_refused(std::string refusal) {
  return UntrustedSigner{std::move(refusal)};
}

std::string InstallerError::message() const {
  // The generic lambda at the end takes the payloads that have their own message(). The specific
  // lambdas win over it, since a non-template match is preferred to a template one. A new payload
  // type with neither a lambda here nor a message() does not compile. The written return types
  // matter: std::visit needs one common type, and a bare literal would be deduced as const char*.
  return std::visit(
      Overloaded{
          [](const PermissionFailure& e) -> std::string {
            if (e.reason == PermissionFailure::Reason::Unchangeable) {
              return "Permission " + e.permission + " is not a changeable permission type";
            }
            return "Unknown permission: " + e.permission;
          },
          [](const DeviceOwnerFailure& e) -> std::string {
            if (e.reason == DeviceOwnerFailure::Reason::AlreadyOwned) {
              return "Trying to set the device owner, but device owner is already set.";
            }
            if (e.reason == DeviceOwnerFailure::Reason::NotTheApp) {
              // For this reason, output holds the owner found, not a tool's output, so empty means
              // there is none.
              if (e.output.empty()) {
                return "No device owner is set; a maintenance run never sets one (run without "
                       "--update)";
              }
              return "The device owner is " + e.output +
                     ", not the app; a maintenance run never replaces it";
            }
            // Only Unknown is left here, so output is what the device tool printed.
            return "Error making app device owner: " + e.output;
          },
          [](const PackageVersionMissing& e) -> std::string {
            return "Can't find package version: " + e.package;
          },
          [](const PackageManagerFailure& e) -> std::string {
            // With operation "install", argument "a.apk" and output "Failure", this gives "Package
            // manager error: install (a.apk)", then "Failure" on a line of its own.
            return "Package manager error: " + e.operation + " (" + e.argument + ")\n" + e.output;
          },
          [](const LogoMissing& e) -> std::string { return "Can't find logo: " + e.path; },
          [](const UnsupportedDevice& e) -> std::string {
            // Vendor "A", model "B" and version "11" end the line with "A B (v11)".
            return "This device isn't supported for installation: " + e.vendor + " " + e.model +
                   " (v" + e.android_version + ")";
          },
          [](const AppStartFailure& e) -> std::string {
            return "Can't start " + e.component + ":\n" + e.output;
          },
          [](const NotProvisionedDisplay& e) -> std::string { return e.reason; },
          [](const UntrustedSigner& e) -> std::string { return e.refusal; },
          [](const auto& wrapped) -> std::string { return wrapped.message(); },
      },
      payload_);
}

std::string InstallerError::diagnostic() const {
  // There is no generic lambda in this visit, so every payload type needs its own tag: adding an
  // alternative to the variant fails to compile until a lambda is written for it.
  return std::visit(
      Overloaded{
          [](const PermissionFailure& e) -> std::string {
            const char* reason =
                e.reason == PermissionFailure::Reason::Unchangeable ? "Unchangeable" : "Unknown";
            // The std::string comes first because two C strings cannot be joined with +. The
            // reason is nested as an inner tag, and two closing brackets end it, as in
            // PermissionError(Unknown(...)).
            return std::string("PermissionError(") + reason + "(" + debug_quote(e.permission) +
                   "))";
          },
          [](const DeviceOwnerFailure& e) -> std::string {
            // The one form without a value in it: this reason carries no output.
            if (e.reason == DeviceOwnerFailure::Reason::AlreadyOwned) {
              return "DeviceOwner(AlreadyOwned)";
            }
            if (e.reason == DeviceOwnerFailure::Reason::NotTheApp) {
              return "DeviceOwner(NotTheApp(" + debug_quote(e.output) + "))";
            }
            // Reached for Unknown alone, after the two reasons above have returned. A new Reason
            // would fall through to this tag, and in message() to the last text, without a compile
            // error.
            return "DeviceOwner(Unknown(" + debug_quote(e.output) + "))";
          },
          [](const PackageVersionMissing& e) -> std::string {
            return "PackageVersion(" + debug_quote(e.package) + ")";
          },
          [](const PackageManagerFailure& e) -> std::string {
            // The same three fields as in message(), but each is quoted, so an empty argument or
            // output still shows its place.
            return "PmError(" + debug_quote(e.operation) + ", " + debug_quote(e.argument) + ", " +
                   debug_quote(e.output) + ")";
          },
          [](const LogoMissing& e) -> std::string {
            return "LogoNotFound(" + debug_quote(e.path) + ")";
          },
          [](const UnsupportedDevice& e) -> std::string {
            return "InstallerNotFound(" + debug_quote(e.vendor) + ", " + debug_quote(e.model) +
                   ", " + debug_quote(e.android_version) + ")";
          },
          [](const AppStartFailure& e) -> std::string {
            return "AppStart(" + debug_quote(e.component) + ", " + debug_quote(e.output) + ")";
          },
          [](const NotProvisionedDisplay& e) -> std::string {
            return "NotProvisioned(" + debug_quote(e.reason) + ")";
          },
          [](const UntrustedSigner& e) -> std::string {
            return "SignerRefused(" + debug_quote(e.refusal) + ")";
          },
          [](const adb::AdbError& e) { return "AdbClient(" + e.diagnostic() + ")"; },
          [](const platform::IoError& e) { return "IOError(" + e.diagnostic() + ")"; },
          [](const platform::HttpsError& e) { return "HttpError(" + e.diagnostic() + ")"; },
          [](const JsonError& e) { return "SerializeError(" + e.diagnostic() + ")"; },
          [](const platform::TimeZoneError& e) { return "IanaError(" + e.diagnostic() + ")"; },
          [](const platform::ClockError& e) { return "SystemTimeError(" + e.diagnostic() + ")"; },
      },
      payload_);
}

}  // namespace velmora
