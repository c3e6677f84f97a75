#include "packages/webrequest.h"

#include <array>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "packages/background_sha256.h"
#include "packages/download_stop.h"
#include "packages/resume.h"
#include "packages/sha256_sidecar.h"
#include "platform/byte_source.h"
#include "platform/env.h"
#include "platform/file_sink.h"
#include "platform/files.h"
#include "platform/text.h"

namespace velmora::packages {
namespace {

namespace fs = std::filesystem;

// Bytes taken from the response at a time: large enough that a read and a write per buffer cost
// little next to the bytes themselves.
constexpr std::size_t kCopyBuffer = 256 * 1024;
// A sidecar holds one digest and one file name; anything longer is not one.
constexpr std::size_t kSidecarLimit = 4096;
constexpr std::string_view kSidecarSuffix = ".sha256";

InstallerError http_error(std::string text) {
  return platform::HttpsError{std::move(text)};
}

bool is_chunked(const std::vector<platform::HttpHeader>& headers) {
  for (std::string_view value : platform::header_values(headers, "transfer-encoding")) {
    // The last coding decides the framing; "chunked" can only stand last.
    const std::size_t comma = value.rfind(',');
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
  if (is_chunked(headers)) return std::nullopt;
  std::optional<std::uint64_t> length;
  for (std::string_view value : platform::header_values(headers, "content-length")) {
    const auto parsed = parse_content_length(value);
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

Result<BodyWithLength> http_get_with_length(
    std::string_view url, const std::vector<platform::HttpHeader>& request_headers) {
  auto response = platform::HttpsGet::open(url, request_headers);
  if (!response) return fail(response.error());
  auto length = declared_length(response->headers(), url);
  if (!length) return fail(length.error());
  return BodyWithLength{std::move(*response), *length};
}

Result<std::optional<platform::Sha256Digest>> fetch_published_sha256(std::string_view url) {
  const std::string address = std::string(url) + std::string(kSidecarSuffix);
  auto response = platform::HttpsGet::open(address);
  if (!response) {
    const int status = response.error().status;
    if (status == 404 || status == 410 || status == 403) return std::nullopt;
    return fail(response.error());
  }
  std::string text;
  std::array<char, 1024> buffer;
  for (;;) {
    auto count = response->read(buffer);
    if (!count) return fail(count.error());
    if (*count == 0) break;
    text.append(buffer.data(), *count);
    if (text.size() > kSidecarLimit) break;
  }
  auto digest = text.size() > kSidecarLimit ? std::nullopt : parse_sha256_sidecar(text);
  if (!digest) {
    return fail(http_error("GET " + address +
                           ": not a SHA-256 checksum file (64 hex digits, optionally followed "
                           "by a file name, expected)"));
  }
  return *digest;
}

fs::path partial_record_path(const fs::path& host_path) {
  fs::path record = platform::FileSink::partial_path(host_path);
  record += ".validator";
  return record;
}

namespace {

// A partial file left by an earlier attempt at the same address, with the validator to resume it.
struct Resumable {
  std::uint64_t size = 0;
  std::string validator;
};

std::optional<Resumable> find_resumable(const fs::path& host_path, std::string_view url) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(platform::FileSink::partial_path(host_path), ec);
  if (ec || size == 0) return std::nullopt;
  const auto text = platform::read_small_file(partial_record_path(host_path), kSidecarLimit);
  const auto record = text ? parse_partial_record(*text) : std::nullopt;
  if (!record || record->url != url) return std::nullopt;
  return Resumable{size, record->validator};
}

void forget_partial(const fs::path& host_path) {
  std::error_code ignored;
  fs::remove(platform::FileSink::partial_path(host_path), ignored);
  fs::remove(partial_record_path(host_path), ignored);
}

// Feeds the first `size` bytes of the file at `path` to `hash`.
Result<void> hash_prefix(const fs::path& path, std::uint64_t size, platform::Sha256& hash) {
  auto source = platform::open_file_source(path);
  if (!source) return fail(std::move(source.error()));
  std::array<char, kCopyBuffer> buffer;
  while (size > 0) {
    auto count = source->read(
        buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size())));
    if (!count) return fail(std::move(count.error()));
    if (*count == 0) {
      return fail(platform::io_error(platform::path_text(path) + " ended before its kept part"));
    }
    hash.update(std::span<const char>(buffer.data(), *count));
    size -= *count;
  }
  return {};
}

}  // namespace

Result<void> download_verified(term::ByteBar& bar, std::string_view url, const fs::path& host_path,
                               const std::optional<platform::Sha256Digest>& published) {
  if (download_stop_requested()) {
    return fail(http_error("download of " + std::string(url) + " stopped before it began"));
  }
  std::optional<Resumable> resumable = find_resumable(host_path, url);
  const auto ranged = [&] {
    return std::vector<platform::HttpHeader>{
        {"Range", "bytes=" + std::to_string(resumable->size) + "-"},
        {"If-Range", resumable->validator}};
  };
  auto response =
      http_get_with_length(url, resumable ? ranged() : std::vector<platform::HttpHeader>{});
  if (!response && resumable &&
      std::holds_alternative<platform::HttpsError>(response.error().payload()) &&
      std::get<platform::HttpsError>(response.error().payload()).status == 416) {
    // The partial file is no beginning of what the server has now.
    forget_partial(host_path);
    resumable.reset();
    response = http_get_with_length(url);
  }
  if (!response) return fail(response.error());
  platform::HttpsGet& body = response->body;

  // Where this response starts in the file, and the whole file's length when known.
  std::uint64_t kept = 0;
  std::optional<std::uint64_t> total = response->length;
  if (body.status() == 206) {
    const auto values = platform::header_values(body.headers(), "content-range");
    const auto range = values.empty() ? std::nullopt : parse_content_range(values.front());
    if (!resumable || !range || range->first != resumable->size ||
        (response->length && *response->length != range->last - range->first + 1) ||
        range->last + 1 != range->total) {
      forget_partial(host_path);
      return fail(http_error("GET " + std::string(url) +
                             ": the server answered with a range that does not continue the "
                             "partial file (" +
                             platform::debug_quote(values.empty() ? "" : values.front()) + ")"));
    }
    kept = range->first;
    total = range->total;
  }

  std::optional<platform::Sha256> hash;
  if (published) {
    auto started = platform::Sha256::start();
    if (!started) return fail(std::move(started.error()));
    hash = std::move(*started);
    if (kept > 0) {
      if (auto hashed = hash_prefix(platform::FileSink::partial_path(host_path), kept, *hash);
          !hashed) {
        forget_partial(host_path);
        return hashed;
      }
    }
  }

  auto sink = platform::FileSink::open_partial(host_path, kept);
  if (!sink) return fail(sink.error());
  // A fresh start records what guards its resumption; without a validator it is not resumable.
  bool keep_on_failure = kept > 0;
  if (kept == 0) {
    std::error_code ignored;
    fs::remove(partial_record_path(host_path), ignored);
    if (const auto validator = resume_validator(body.headers())) {
      const std::string record = format_partial_record({std::string(url), *validator});
      keep_on_failure =
          platform::replace_file(
              partial_record_path(host_path),
              {reinterpret_cast<const unsigned char*>(record.data()), record.size()}, false)
              .has_value();
    }
  }
  const auto give_up = [&](InstallerError error) {
    if (!keep_on_failure) {
      sink->remove();
      forget_partial(host_path);
    }
    return fail(std::move(error));
  };

  if (total) {
    bar.set_length(*total);
  } else {
    bar.set_unknown_length();
  }
  if (kept > 0) bar.inc(kept);

  // The client's own text would only repeat the address; the two figures say what happened,
  // and for a stall the limit that ended the wait.
  const auto cut_short = [&](std::uint64_t received, bool stalled) {
    std::string text = "download of " + std::string(url) + " ended after " +
                       std::to_string(kept + received) + " of the declared " +
                       std::to_string(*total) + " bytes";
    if (stalled) {
      text += ": the server sent nothing for " +
              std::to_string(platform::https_stall_limit().count()) + " s (the stall limit)";
    }
    return give_up(http_error(std::move(text)));
  };

  // The hash runs on a thread of its own beside the receiving one (TLS and the write), which
  // would otherwise carry all three.
  std::optional<BackgroundSha256> hash_behind;
  if (hash) hash_behind.emplace(std::move(*hash), kCopyBuffer);
  std::vector<char> plain_buffer(hash_behind ? 0 : kCopyBuffer);
  std::uint64_t received = 0;
  for (;;) {
    const std::span<char> buffer =
        hash_behind ? hash_behind->next_buffer() : std::span<char>(plain_buffer);
    auto count = body.read(buffer);
    if (!count) {
      if (response->length && received < *response->length) {
        return cut_short(received, body.stalled());
      }
      return give_up(count.error());
    }
    if (*count == 0) break;
    received += *count;
    bar.inc(*count);
    const std::span<const char> bytes(buffer.data(), *count);
    if (auto written = sink->write(bytes); !written) return give_up(written.error());
    if (hash_behind) hash_behind->submit(*count);
    if (download_stop_requested()) {
      return give_up(http_error("download of " + std::string(url) + " stopped after " +
                                std::to_string(kept + received) + " bytes"));
    }
  }
  if (response->length && received < *response->length) return cut_short(received, false);

  if (hash_behind) {
    auto digest = hash_behind->finish();
    if (!digest) return give_up(digest.error());
    if (*digest != *published) {
      sink->remove();
      forget_partial(host_path);
      return fail(http_error("download of " + std::string(url) +
                             " does not match the SHA-256 the server publishes in " +
                             std::string(url) + std::string(kSidecarSuffix) + " (received " +
                             platform::sha256_hex(*digest) + ", published " +
                             platform::sha256_hex(*published) + ")"));
    }
  }
  if (auto committed = sink->commit(); !committed) {
    forget_partial(host_path);
    return fail(committed.error());
  }
  std::error_code ignored;
  fs::remove(partial_record_path(host_path), ignored);
  return {};
}

Result<void> download_to_file(term::ByteBar& bar, std::string_view url, const fs::path& host_path) {
  auto published = fetch_published_sha256(url);
  if (!published) return fail(published.error());
  return download_verified(bar, url, host_path, *published);
}

}  // namespace velmora::packages
