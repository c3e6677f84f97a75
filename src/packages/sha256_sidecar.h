// The SHA-256 sidecar of a package file: "<file>.sha256" beside it on the package server.
#pragma once

#include <optional>
#include <string_view>

#include "platform/sha256.h"

namespace velmora::packages {

// Reads a sidecar in the form sha256sum writes: 64 hex digits (either case), optionally followed
// by blanks and a file name (not compared with anything), on the one line that has content;
// blanks and empty lines around it are allowed, CRLF line ends too. Returns nullopt for
// anything else: a digest of another length, text before the digest, a second line with content.
std::optional<platform::Sha256Digest> parse_sha256_sidecar(std::string_view text);

}  // namespace velmora::packages
