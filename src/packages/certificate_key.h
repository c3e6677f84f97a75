// The public key inside an X.509 certificate, found by walking its DER encoding just far enough:
// no certificate library is carried for this one field.
#pragma once

#include <optional>
#include <string_view>

namespace velmora::packages {

// The SubjectPublicKeyInfo of `certificate` (DER), as the bytes of its whole element (tag and
// length included): a view into `certificate`. Nullopt when `certificate` is not exactly one
// DER certificate whose TBSCertificate reaches its public key (indefinite or non-minimal
// lengths, an element overrunning its container, a wrong tag on the way, bytes after the end).
// Linear in the bytes before the key; never reads past `certificate`.
std::optional<std::string_view> certificate_public_key(std::string_view certificate);

}  // namespace velmora::packages
