// Requests to the package server: its base address, GET with the declared body length, and
// downloads into host files under a byte bar.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "platform/https.h"
#include "term/progress.h"
#include "util/remote_version.h"  // the manifests belong to this module too

namespace velmora::util {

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

// Sends a GET for `url` and returns the body stream and its declared length. Fails with
// HttpError for a transport or TLS failure, an error status, or a malformed length.
Result<BodyWithLength> http_get_with_length(std::string_view url);

// Downloads `url` into `host_path` through one 8192-byte buffer, advancing `bar` by every byte
// read (its length is the declared one, or unknown). The bytes go to a temporary file beside
// `host_path` that replaces it only once the whole body has arrived. Fails with HttpError (the
// request, the body, or a body shorter than declared) or IOError (the host file); on failure no
// file is left under the temporary name and `host_path` is untouched.
Result<void> download_to_file(term::ByteBar& bar, std::string_view url,
                              const std::filesystem::path& host_path);

}  // namespace velmora::util
