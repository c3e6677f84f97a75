// Requests to the package server: its base address, GET with the declared body length, the
// SHA-256 sidecars of package files, and downloads into host files under a byte bar, verified
// against the sidecar and resumed after a cut.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "platform/https.h"
#include "platform/sha256.h"
#include "term/progress.h"

namespace velmora::packages {

// The package server's HTTPS origin: the environment variable VELMORA_PACKAGE_SERVER when set
// and not empty, else the address fixed at build time; trailing slashes removed.
std::string package_server_base();

// A response body to be read as a stream, with the length its headers declare.
struct BodyWithLength {
  platform::HttpsGet body;
  std::optional<std::uint64_t> length;  // nullopt: none declared (or a chunked body)
};

// Reads a "content-length" value: visible ASCII or tabs only, then an unsigned decimal 64-bit
// number with an optional leading "+". Returns nullopt for anything else.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The declared body length of a response with `headers`: nullopt when no "content-length" is
// given or the body is chunked. Fails (HttpError naming `url`) for a malformed value or several
// values that disagree, since the body's framing is then unknown.
Result<std::optional<std::uint64_t>> declared_length(
    const std::vector<platform::HttpHeader>& headers, std::string_view url);

// Sends a GET for `url` with `request_headers` and returns the body stream and its declared
// length. Fails with HttpError for a transport or TLS failure, silence beyond the limits, an
// error status, or a malformed length.
Result<BodyWithLength> http_get_with_length(
    std::string_view url, const std::vector<platform::HttpHeader>& request_headers = {});

// The SHA-256 the server publishes for the file at `url` in "<url>.sha256", or nullopt when it
// publishes none (404, 410, or 403 as storage services answer for a missing object). Fails with
// HttpError for any other failure of the request and for a sidecar that is not one (see
// parse_sha256_sidecar) or longer than 4 KiB.
Result<std::optional<platform::Sha256Digest>> fetch_published_sha256(std::string_view url);

// Downloads `url` into `host_path` through one 8192-byte buffer, advancing `bar` by every byte
// of the file (its length is the whole file's, or unknown). The bytes go to the resumable
// partial file beside `host_path` ("<name>.partial", with the address and the server's validator
// in "<name>.partial.validator"), which replaces `host_path` only once the whole body has
// arrived and, when `published` is given, its SHA-256, computed while the bytes stream (the
// part kept from an earlier attempt included), matches. A partial file of the same address
// is resumed with a Range request guarded by If-Range; a full answer (200) starts it afresh.
// Fails with HttpError (the request, the body, a body shorter than declared, or a checksum
// mismatch, which names the file) or IOError (the host files). On failure `host_path` is
// untouched; a cut-short body leaves the partial file for the next attempt when the server gave
// a validator, anything else leaves no partial file.
Result<void> download_verified(term::ByteBar& bar, std::string_view url,
                               const std::filesystem::path& host_path,
                               const std::optional<platform::Sha256Digest>& published);

// download_verified against the SHA-256 the server publishes for `url`, if any.
Result<void> download_to_file(term::ByteBar& bar, std::string_view url,
                              const std::filesystem::path& host_path);

// The record kept beside the partial file of `host_path`.
std::filesystem::path partial_record_path(const std::filesystem::path& host_path);

}  // namespace velmora::packages
