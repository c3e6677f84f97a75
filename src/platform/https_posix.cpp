// HTTPS GET with libcurl's multi interface: the body is pulled by read(), which drives the
// transfer only while nothing is buffered, and the write callback pauses the transfer once a
// bounded amount is waiting, so memory stays flat however large the body is. Silence is timed
// here rather than with curl's low-speed limit, so that only the time spent waiting for the
// server counts, never the time the caller takes between reads.
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "platform/env.h"
#include "platform/https.h"
#include "platform/https_parse.h"

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Unread body bytes above which the transfer is paused until read() catches up.
constexpr std::size_t kPendingLimit = 256 * 1024;
// curl's receive buffer; the command-line tool uses the same size.
constexpr long kReceiveBuffer = 100 * 1024;
// Enough for any sane server; a redirect loop fails instead of running forever.
constexpr long kMaxRedirects = 10;

HttpsError https_error(std::string text) {
  return HttpsError{std::move(text)};
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpsResult<std::string> read_text_file(const std::string& path, std::string_view what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return tl::unexpected(
        https_error("cannot read " + std::string(what) + " " + path + ": " + std::strerror(errno)));
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    return tl::unexpected(https_error("cannot read " + std::string(what) + " " + path));
  }
  return content.str();
}

bool starts_with_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

struct HttpsGet::Impl {
  std::string url;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_slist* request_headers = nullptr;
  std::chrono::seconds stall_limit = kHttpsStallLimit;
  Clock::time_point last_progress;  // the last byte from the server, or when waiting began
  bool stalled = false;

  int status = 0;
  std::vector<HttpHeader> headers;
  std::vector<char> pending;  // body bytes received but not yet read
  std::size_t pending_pos = 0;
  bool body_started = false;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  ~Impl() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(request_headers);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto& impl = *static_cast<Impl*>(self);
    impl.last_progress = Clock::now();
    const std::string_view line(data, size * count);
    // Trailers of a chunked body are not response headers of ours.
    if (impl.body_started) return size * count;
    if (line.starts_with("HTTP/")) {
      // A new response (after a redirect, a proxy's CONNECT answer or an interim 1xx).
      impl.headers.clear();
      return size * count;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    impl.headers.push_back({std::move(name), std::string(trim_blanks(line.substr(colon + 1)))});
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto& impl = *static_cast<Impl*>(self);
    impl.last_progress = Clock::now();
    const std::size_t length = size * count;
    const std::size_t unread = impl.pending.size() - impl.pending_pos;
    if (unread > 0 && unread + length > kPendingLimit) {
      impl.paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl keeps this chunk and offers it again on unpause
    }
    impl.body_started = true;
    impl.pending.insert(impl.pending.end(), data, data + length);
    return length;
  }

  // Runs the transfer until body bytes are buffered, it has ended, or the server has been silent
  // for the stall limit.
  void drive() {
    last_progress = Clock::now();
    if (paused) {
      paused = false;
      // Unpausing hands the held chunk to on_body at once.
      curl_easy_pause(easy, CURLPAUSE_CONT);
      if (has_pending()) return;
    }
    while (!done && !has_pending() && !paused) {
      int running = 0;
      CURLMcode code = curl_multi_perform(multi, &running);
      if (code != CURLM_OK) {
        finish(CURLE_OUT_OF_MEMORY, curl_multi_strerror(code));
        return;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) finish(message->data.result, nullptr);
      }
      if (done || has_pending() || paused) return;
      const auto silent = Clock::now() - last_progress;
      if (silent >= stall_limit) {
        stalled = true;
        const std::string text = "the server sent nothing for " +
                                 std::to_string(stall_limit.count()) + " s (the stall limit)";
        finish(CURLE_OPERATION_TIMEDOUT, text.c_str());
        return;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(stall_limit - silent);
      const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, 1000));
      code = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
      if (code != CURLM_OK) finish(CURLE_OUT_OF_MEMORY, curl_multi_strerror(code));
    }
  }

  void finish(CURLcode code, const char* text) {
    done = true;
    result = code;
    if (text != nullptr && error_text[0] == '\0') {
      std::snprintf(error_text, sizeof error_text, "%s", text);
    }
    long response = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response);
    status = static_cast<int>(response);
  }

  bool has_pending() const { return pending_pos < pending.size(); }

  std::string curl_text() const {
    if (error_text[0] != '\0') return error_text;
    return curl_easy_strerror(result);
  }

  std::string where() const {
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective == nullptr || url == effective) return url;
    return url + " (redirected to " + effective + ")";
  }

  HttpsError open_error() const {
    switch (result) {
      case CURLE_HTTP_RETURNED_ERROR: {
        HttpsError error = https_error("GET " + where() + ": the server answered with status " +
                                       std::to_string(status));
        error.status = status;
        return error;
      }
      case CURLE_UNSUPPORTED_PROTOCOL:
        // The start address was checked, so this is where a redirect pointed.
        return https_error("GET " + url + ": refused a redirect to a non-HTTPS address (" +
                           curl_text() + ")");
      case CURLE_OPERATION_TIMEDOUT:
        if (stalled) return https_error("GET " + where() + ": " + curl_text());
        // Curl's own timer is only the connection limit.
        return https_error("GET " + where() + ": no connection within " +
                           std::to_string(kHttpsConnectLimit.count()) +
                           " s (the connection limit): " + curl_text());
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
        return https_error("GET " + where() +
                           ": the server's certificate could not be verified: " + curl_text());
      default:
        return https_error("GET " + where() + " failed: " + curl_text());
    }
  }

  HttpsResult<void> configure(const std::vector<HttpHeader>& extra_headers) {
    const auto set = [&](CURLoption option, auto value) {
      return curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    bool ok = set(CURLOPT_URL, url.c_str()) && set(CURLOPT_ERRORBUFFER, error_text) &&
              set(CURLOPT_NOSIGNAL, 1L) && set(CURLOPT_PROTOCOLS_STR, "https") &&
              set(CURLOPT_REDIR_PROTOCOLS_STR, "https") && set(CURLOPT_FOLLOWLOCATION, 1L) &&
              set(CURLOPT_MAXREDIRS, kMaxRedirects) && set(CURLOPT_FAILONERROR, 1L) &&
              set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
              set(CURLOPT_USERAGENT, https_user_agent().c_str()) &&
              set(CURLOPT_BUFFERSIZE, kReceiveBuffer) &&
              set(CURLOPT_HEADERFUNCTION, &Impl::on_header) && set(CURLOPT_HEADERDATA, this) &&
              set(CURLOPT_WRITEFUNCTION, &Impl::on_body) && set(CURLOPT_WRITEDATA, this) &&
              set(CURLOPT_CONNECTTIMEOUT_MS,
                  static_cast<long>(std::chrono::milliseconds(kHttpsConnectLimit).count()));
    for (const HttpHeader& header : extra_headers) {
      const std::string line = header.name + ": " + header.value;
      curl_slist* appended = curl_slist_append(request_headers, line.c_str());
      if (appended == nullptr) ok = false;
      request_headers = appended != nullptr ? appended : request_headers;
    }
    if (ok && request_headers != nullptr) ok = set(CURLOPT_HTTPHEADER, request_headers);
    if (!ok) return tl::unexpected(https_error("GET " + url + ": cannot configure the client"));

    const std::optional<std::string> extra_ca = env_text("VELMORA_EXTRA_CA_FILE");
    if (extra_ca && !extra_ca->empty()) {
      // A blob replaces curl's CA file, so the blob carries the system bundle plus the extra CA.
      char* system_bundle = nullptr;
      curl_easy_getinfo(easy, CURLINFO_CAINFO, &system_bundle);
      std::string bundle;
      if (system_bundle != nullptr) {
        auto system = read_text_file(system_bundle, "the system CA bundle");
        if (!system) return tl::unexpected(system.error());
        bundle = std::move(*system);
      }
      auto extra = read_text_file(*extra_ca, "the CA bundle named by VELMORA_EXTRA_CA_FILE,");
      if (!extra) return tl::unexpected(extra.error());
      bundle += "\n";
      bundle += *extra;
      curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
      if (!set(CURLOPT_CAINFO_BLOB, &blob)) {
        return tl::unexpected(https_error("GET " + url + ": cannot load the extra CA bundle"));
      }
    }
    return {};
  }
};

HttpsGet::HttpsGet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsGet::HttpsGet(HttpsGet&&) noexcept = default;
HttpsGet& HttpsGet::operator=(HttpsGet&&) noexcept = default;
HttpsGet::~HttpsGet() = default;

HttpsResult<HttpsGet> HttpsGet::open(std::string_view url,
                                     const std::vector<HttpHeader>& request_headers) {
  if (!starts_with_https(url)) {
    return tl::unexpected(
        https_error("GET " + std::string(url) + ": refused, only https:// addresses are fetched"));
  }
  init_curl_once();
  auto impl = std::make_unique<Impl>();
  impl->url = std::string(url);
  impl->easy = curl_easy_init();
  impl->multi = curl_multi_init();
  if (impl->easy == nullptr || impl->multi == nullptr) {
    return tl::unexpected(https_error("GET " + impl->url + ": cannot create the client"));
  }
  impl->stall_limit = https_stall_limit();
  if (auto configured = impl->configure(request_headers); !configured) {
    return tl::unexpected(configured.error());
  }
  if (curl_multi_add_handle(impl->multi, impl->easy) != CURLM_OK) {
    return tl::unexpected(https_error("GET " + impl->url + ": cannot start the request"));
  }
  // The final response's headers are complete once its first body byte arrives (or it ends).
  impl->drive();
  // A failure after the body began (a cut-short body) is reported by read(), after the bytes.
  if (impl->done && impl->result != CURLE_OK && !impl->body_started) {
    return tl::unexpected(impl->open_error());
  }
  long response = 0;
  curl_easy_getinfo(impl->easy, CURLINFO_RESPONSE_CODE, &response);
  impl->status = static_cast<int>(response);
  return HttpsGet(std::move(impl));
}

const std::string& HttpsGet::url() const {
  return impl_->url;
}
int HttpsGet::status() const {
  return impl_->status;
}
const std::vector<HttpHeader>& HttpsGet::headers() const {
  return impl_->headers;
}
bool HttpsGet::stalled() const {
  return impl_->stalled;
}

HttpsResult<std::size_t> HttpsGet::read(std::span<char> buffer) {
  Impl& impl = *impl_;
  if (buffer.empty()) return 0;
  if (!impl.has_pending()) {
    impl.pending.clear();
    impl.pending_pos = 0;
    impl.drive();
  }
  if (impl.has_pending()) {
    const std::size_t count = std::min(buffer.size(), impl.pending.size() - impl.pending_pos);
    std::memcpy(buffer.data(), impl.pending.data() + impl.pending_pos, count);
    impl.pending_pos += count;
    return count;
  }
  if (impl.result != CURLE_OK) {
    return tl::unexpected(
        https_error("reading the body of " + impl.where() + " failed: " + impl.curl_text()));
  }
  return 0;
}

}  // namespace velmora::platform
