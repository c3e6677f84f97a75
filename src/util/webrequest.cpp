/*
 * Streams an HTTPS response body into a host file, after working out from the headers how long the
 * body should be. A download opens the request, sets the bar and only then creates the file sink;
 * the read loop feeds sink and bar from one buffer. The commit comes last, once the byte count has
 * been held against the declared length, so a failure before it returns without committing.
 */
#include "util/webrequest.h"

#include <array>

#include "platform/env.h"
#include "platform/file_sink.h"
#include "platform/text.h"

namespace velmora::util {
namespace {

constexpr std::size_t kCopyBuffer = 8192;

InstallerError http_error(std::string text) {
  return platform::HttpsError{std::move(text)};
}

bool is_chunked(const std::vector<platform::HttpHeader>& headers) {
  for (std::string_view value : platform::header_values(headers, "transfer-encoding")) {
    // The last coding decides the framing; "chunked" can only stand last.
    const std::size_t comma = value.rfind(',');
    // For "gzip, Chunked" this keeps " Chunked", trims it, and the loop below lowers it to
    // "chunked".
    std::string last(
        platform::trim(comma == std::string_view::npos ? value : value.substr(comma + 1)));
    for (char& c : last) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (last == "chunked") return true;
  }
  return false;
}

}  // namespace

std::string package_server_base() {
  std::string base = VELMORA_PACKAGE_SERVER;
  if (auto configured = platform::env_text("VELMORA_PACKAGE_SERVER");
      configured && !configured->empty()) {
    base = std::move(*configured);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (!((byte >= 0x20 && byte < 0x7f) || byte == '\t')) return std::nullopt;
  }
  return platform::parse_unsigned(value, UINT64_MAX);
}

Result<std::optional<std::uint64_t>> declared_length(
    const std::vector<platform::HttpHeader>& headers, std::string_view url) {
  // A chunked body marks its own end, so a content-length beside it is ignored, even a malformed
  // one.
  if (is_chunked(headers)) return std::nullopt;
  std::optional<std::uint64_t> length;
  for (std::string_view value : platform::header_values(headers, "content-length")) {
    const auto parsed = parse_content_length(value);
    // Repeated headers are accepted while they agree: 5 and 5 give 5, but 5 and 6 fail.
    if (!parsed || (length && *length != *parsed)) {
      return fail(http_error("GET " + std::string(url) +
                             ": the response declares an invalid "
                             "content-length " +
                             platform::debug_quote(value)));
    }
    length = parsed;
  }
  return length;
}

Result<BodyWithLength> http_get_with_length(std::string_view url) {
  auto response = platform::HttpsGet::open(url);
  if (!response) return fail(response.error());
  auto length = declared_length(response->headers(), url);
  if (!length) return fail(length.error());
  return BodyWithLength{std::move(*response), *length};
}

Result<void> download_to_file(term::ByteBar& bar, std::string_view url,
                              const std::filesystem::path& host_path) {
  auto response = http_get_with_length(url);
  if (!response) return fail(response.error());
  const std::optional<std::uint64_t> length = response->length;
  if (length) {
    bar.set_length(*length);
  } else {
    bar.set_unknown_length();
  }

  auto sink = platform::FileSink::create(host_path);
  if (!sink) return fail(sink.error());

  // The client's own text would only repeat the address; the two figures say what happened.
  const auto cut_short = [&](std::uint64_t received) {
    // Dereferences `length` without a test, so it may be called only when a length was declared.
    return fail(http_error("download of " + std::string(url) + " ended after " +
                           std::to_string(received) + " of the declared " +
                           std::to_string(*length) + " bytes"));
  };

  std::array<char, kCopyBuffer> buffer;
  std::uint64_t received = 0;
  for (;;) {
    auto count = response->body.read(buffer);
    if (!count) {
      // A connection that breaks early is reported with both figures; without a declared length,
      // or once all its bytes are in, the client's error is passed on.
      if (length && received < *length) return cut_short(received);
      return fail(count.error());
    }
    // A count of zero marks the end of the body.
    if (*count == 0) break;
    received += *count;
    bar.inc(*count);
    if (auto written = sink->write(std::span<const char>(buffer.data(), *count)); !written) {
      return fail(written.error());
    }
  }
  // The body can also end early without a read error, so the count is checked again before the
  // commit.
  if (length && received < *length) return cut_short(received);
  if (auto committed = sink->commit(); !committed) return fail(committed.error());
  return {};
}

}  // namespace velmora::util
