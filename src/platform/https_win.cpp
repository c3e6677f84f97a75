// HTTPS GET with WinHTTP in synchronous mode. Redirects are followed here, hop by hop, so that
// every hop is checked to be HTTPS and, when an extra CA is configured, every server certificate
// is verified by us before its response is read. WinHTTP's receive timeout applies to each wait
// for the response and for each read, so it is the stall limit.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/env.h"
#include "platform/https.h"
#include "platform/https_parse.h"
#include "platform/win_error_text.h"
#include "platform/win_text.h"

namespace velmora::platform {
namespace {

constexpr int kMaxRedirects = 10;

HttpsError https_error(std::string text) {
  return HttpsError{std::move(text)};
}

// WinHTTP's own error codes (12xxx) are described by winhttp.dll, the rest by the system.
std::string winhttp_text(DWORD code) {
  HMODULE module = GetModuleHandleW(L"winhttp.dll");
  const bool own = module != nullptr && code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  std::string text = windows_error_text(code, own ? module : nullptr);
  if (text.empty()) text = "error";
  return text + " (WinHTTP error " + std::to_string(code) + ")";
}

class Internet {
 public:
  Internet() = default;
  explicit Internet(HINTERNET handle) : handle_(handle) {}
  Internet(Internet&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Internet& operator=(Internet&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Internet() { reset(); }
  void reset() {
    if (handle_ != nullptr) WinHttpCloseHandle(std::exchange(handle_, nullptr));
  }
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_ = nullptr;
};

struct CertStore {
  HCERTSTORE handle = nullptr;
  CertStore() = default;
  CertStore(const CertStore&) = delete;
  CertStore& operator=(const CertStore&) = delete;
  ~CertStore() {
    if (handle != nullptr) CertCloseStore(handle, 0);
  }
};

struct CertContext {
  PCCERT_CONTEXT handle = nullptr;
  CertContext() = default;
  CertContext(const CertContext&) = delete;
  CertContext& operator=(const CertContext&) = delete;
  ~CertContext() {
    if (handle != nullptr) CertFreeCertificateContext(handle);
  }
};

std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_lower(std::string(text.substr(0, prefix.size()))) ==
                                             ascii_lower(std::string(prefix));
}

// The pieces of an https:// address.
struct Address {
  std::wstring host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring path_and_query;  // at least "/"
};

HttpsResult<Address> crack(const std::string& url) {
  if (!starts_with_ignoring_case(url, "https://")) {
    return tl::unexpected(
        https_error("GET " + url + ": refused, only https:// addresses are fetched"));
  }
  std::wstring wide = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return tl::unexpected(
        https_error("GET " + url + ": not a valid address: " + winhttp_text(GetLastError())));
  }
  Address address;
  address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  address.port = parts.nPort;
  address.path_and_query.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  address.path_and_query.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (address.path_and_query.empty() || address.path_and_query.front() != L'/') {
    address.path_and_query.insert(0, L"/");
  }
  return address;
}

std::optional<std::string> first_env(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = env_text(name);
    if (value && !trim_blanks(*value).empty()) return std::string(trim_blanks(*value));
  }
  return std::nullopt;
}

// The proxy named by the environment, with the names WinHTTP takes in UTF-16.
struct WideProxy {
  std::wstring server, bypass, user, password;
  bool disabled = false;
};

HttpsResult<WideProxy> proxy_from_environment() {
  const auto proxy = first_env({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  const auto no_proxy = first_env({"no_proxy", "NO_PROXY"});
  auto settings = parse_proxy_settings(proxy.value_or(""), no_proxy.value_or(""));
  if (!settings) return tl::unexpected(settings.error());
  return WideProxy{widen(settings->server), widen(settings->bypass), widen(settings->user),
                   widen(settings->password), settings->disabled};
}

// Reads the PEM bundle named by VELMORA_EXTRA_CA_FILE into a memory store.
HttpsResult<void> load_extra_roots(const std::string& path, CertStore& store) {
  std::ifstream in(widen(path).c_str(), std::ios::binary);
  if (!in) {
    return tl::unexpected(
        https_error("cannot read the CA bundle named by VELMORA_EXTRA_CA_FILE, " + path));
  }
  std::ostringstream content;
  content << in.rdbuf();
  const std::string pem = content.str();
  store.handle = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (store.handle == nullptr) {
    return tl::unexpected(
        https_error("cannot create a certificate store: " + winhttp_text(GetLastError())));
  }
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::size_t pos = 0;
  int added = 0;
  while ((pos = pem.find(kBegin, pos)) != std::string::npos) {
    const std::size_t end = pem.find(kEnd, pos);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(pos, end + kEnd.size() - pos);
    pos = end + kEnd.size();
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
      continue;
    }
    if (CertAddEncodedCertificateToStore(store.handle, X509_ASN_ENCODING, der.data(), size,
                                         CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      ++added;
    }
  }
  if (added == 0) {
    return tl::unexpected(https_error("the CA bundle named by VELMORA_EXTRA_CA_FILE, " + path +
                                      ", holds no certificate"));
  }
  return {};
}

// True when `certificate` chains to a root of `engine` (nullptr: the system's) and passes the
// SSL server policy for `host` (name, validity, usage).
bool passes_ssl_policy(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate,
                       const std::wstring& host) {
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(engine, certificate, nullptr, certificate->hCertStore, &chain_para,
                               0, nullptr, &chain)) {
    return false;
  }
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  const bool ok =
      CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
      status.dwError == 0;
  CertFreeCertificateChain(chain);
  return ok;
}

// Verifies the server certificate of a request whose unknown-CA check WinHTTP was told to skip:
// it must pass the SSL policy against the system roots or against the extra roots alone.
HttpsResult<void> verify_server(HINTERNET request, HCERTSTORE extra_roots, const Address& address,
                                const std::string& url) {
  CertContext certificate;
  DWORD size = sizeof certificate.handle;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate.handle,
                          &size) ||
      certificate.handle == nullptr) {
    return tl::unexpected(https_error("GET " + url + ": the server's certificate is unavailable: " +
                                      winhttp_text(GetLastError())));
  }
  if (passes_ssl_policy(nullptr, certificate.handle, address.host)) return {};
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = sizeof config;
  config.hExclusiveRoot = extra_roots;
  HCERTCHAINENGINE engine = nullptr;
  if (!CertCreateCertificateChainEngine(&config, &engine)) {
    return tl::unexpected(https_error("GET " + url + ": cannot verify the server's certificate: " +
                                      winhttp_text(GetLastError())));
  }
  const bool ok = passes_ssl_policy(engine, certificate.handle, address.host);
  CertFreeCertificateChainEngine(engine);
  if (!ok) {
    return tl::unexpected(
        https_error("GET " + url +
                    ": the server's certificate could not be verified against the public roots or "
                    "VELMORA_EXTRA_CA_FILE"));
  }
  return {};
}

std::wstring query_header_text(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// The failure text of a step: a timeout names the limit that ran out, as the curl client does.
std::string step_failure(const std::string& url, const std::string& step, DWORD code,
                         std::chrono::seconds stall_limit, bool connected) {
  if (code == ERROR_WINHTTP_TIMEOUT) {
    if (!connected) {
      return "GET " + url + ": no connection within " + std::to_string(kHttpsConnectLimit.count()) +
             " s (the connection limit)";
    }
    return "GET " + url + ": the server sent nothing for " + std::to_string(stall_limit.count()) +
           " s (the stall limit)";
  }
  return "GET " + url + ": " + step + ": " + winhttp_text(code);
}

// "Name: value" lines, CRLF-separated, as WinHttpAddRequestHeaders takes them.
std::wstring header_block(const std::vector<HttpHeader>& headers) {
  std::wstring block;
  for (const HttpHeader& header : headers) {
    block += widen(header.name) + L": " + widen(header.value) + L"\r\n";
  }
  return block;
}

}  // namespace

struct HttpsGet::Impl {
  std::string url;
  Internet session, connection, request;
  int status = 0;
  std::vector<HttpHeader> headers;
  std::chrono::seconds stall_limit = kHttpsStallLimit;
  bool stalled = false;
};

HttpsGet::HttpsGet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsGet::HttpsGet(HttpsGet&&) noexcept = default;
HttpsGet& HttpsGet::operator=(HttpsGet&&) noexcept = default;
HttpsGet::~HttpsGet() = default;

HttpsResult<HttpsGet> HttpsGet::open(std::string_view url_text,
                                     const std::vector<HttpHeader>& request_headers) {
  auto impl = std::make_unique<Impl>();
  impl->url = std::string(url_text);
  if (auto first = crack(impl->url); !first) return tl::unexpected(first.error());

  auto proxy = proxy_from_environment();
  if (!proxy) return tl::unexpected(proxy.error());
  const std::wstring agent = widen(https_user_agent());
  if (!proxy->server.empty() && !proxy->disabled) {
    impl->session = Internet(
        WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->server.c_str(),
                    proxy->bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy->bypass.c_str(), 0));
  } else if (proxy->disabled) {
    impl->session = Internet(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  } else {
    impl->session = Internet(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!impl->session) {  // before Windows 8.1
      impl->session = Internet(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }
  }
  if (!impl->session) {
    return tl::unexpected(https_error(
        "GET " + impl->url + ": cannot create the client: " + winhttp_text(GetLastError())));
  }
  impl->stall_limit = https_stall_limit();
  const int connect_ms = static_cast<int>(std::chrono::milliseconds(kHttpsConnectLimit).count());
  const int stall_ms = static_cast<int>(std::chrono::milliseconds(impl->stall_limit).count());
  if (!WinHttpSetTimeouts(impl->session.get(), connect_ms, connect_ms, stall_ms, stall_ms)) {
    return tl::unexpected(https_error(
        "GET " + impl->url + ": cannot set the time limits: " + winhttp_text(GetLastError())));
  }
  const std::wstring extra_headers = header_block(request_headers);

  CertStore extra_roots;
  const std::optional<std::string> extra_ca = env_text("VELMORA_EXTRA_CA_FILE");
  if (extra_ca && !extra_ca->empty()) {
    if (auto loaded = load_extra_roots(*extra_ca, extra_roots); !loaded) {
      return tl::unexpected(loaded.error());
    }
  }

  std::string current = impl->url;
  for (int hop = 0;; ++hop) {
    auto address = crack(current);
    if (!address) {
      return tl::unexpected(https_error("GET " + impl->url + ": refused a redirect to " + current +
                                        ", only https:// addresses are followed"));
    }
    bool connected = false;
    const auto fail = [&](std::string step) {
      return tl::unexpected(
          https_error(step_failure(current, step, GetLastError(), impl->stall_limit, connected)));
    };
    impl->request.reset();
    impl->connection =
        Internet(WinHttpConnect(impl->session.get(), address->host.c_str(), address->port, 0));
    if (!impl->connection) return fail("cannot connect");
    impl->request = Internet(
        WinHttpOpenRequest(impl->connection.get(), L"GET", address->path_and_query.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!impl->request) return fail("cannot open the request");
    DWORD feature = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(impl->request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature,
                          sizeof feature)) {
      return fail("cannot configure the request");
    }
    if (!proxy->user.empty()) {
      WinHttpSetOption(impl->request.get(), WINHTTP_OPTION_PROXY_USERNAME, proxy->user.data(),
                       static_cast<DWORD>(proxy->user.size()));
      WinHttpSetOption(impl->request.get(), WINHTTP_OPTION_PROXY_PASSWORD, proxy->password.data(),
                       static_cast<DWORD>(proxy->password.size()));
    }
    if (extra_roots.handle != nullptr) {
      // Only the unknown-root check is handed to us; name and validity stay WinHTTP's, and
      // verify_server below runs before any response byte is read.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      if (!WinHttpSetOption(impl->request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags,
                            sizeof flags)) {
        return fail("cannot configure certificate checks");
      }
    }
    if (!extra_headers.empty() &&
        !WinHttpAddRequestHeaders(impl->request.get(), extra_headers.c_str(),
                                  static_cast<DWORD>(extra_headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return fail("cannot add the request headers");
    }
    if (!WinHttpSendRequest(impl->request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      const DWORD code = GetLastError();
      if (code == ERROR_WINHTTP_SECURE_FAILURE) {
        SetLastError(code);
        return fail("the server's certificate could not be verified");
      }
      SetLastError(code);
      return fail("cannot send the request");
    }
    if (extra_roots.handle != nullptr) {
      if (auto verified = verify_server(impl->request.get(), extra_roots.handle, *address, current);
          !verified) {
        return tl::unexpected(verified.error());
      }
    }
    connected = true;  // the request went out, so what follows is a wait for the server
    if (!WinHttpReceiveResponse(impl->request.get(), nullptr)) {
      return fail("no response");
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(
            impl->request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail("no status in the response");
    }
    impl->status = static_cast<int>(status);
    impl->headers = parse_raw_headers(
        narrow_lossy(query_header_text(impl->request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF)));
    const auto location = header_values(impl->headers, "location");
    const bool redirect =
        (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
        !location.empty();
    if (redirect) {
      if (hop >= kMaxRedirects) {
        return tl::unexpected(https_error("GET " + impl->url + ": more than " +
                                          std::to_string(kMaxRedirects) + " redirects"));
      }
      current = resolve_location(current, location.front());
      continue;
    }
    if (status >= 400) {
      const std::string where =
          current == impl->url ? impl->url : impl->url + " (redirected to " + current + ")";
      HttpsError error = https_error("GET " + where + ": the server answered with status " +
                                     std::to_string(status));
      error.status = static_cast<int>(status);
      return tl::unexpected(std::move(error));
    }
    return HttpsGet(std::move(impl));
  }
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
  if (buffer.empty()) return 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1 << 30));
  DWORD got = 0;
  if (!WinHttpReadData(impl_->request.get(), buffer.data(), want, &got)) {
    const DWORD code = GetLastError();
    if (code == ERROR_WINHTTP_TIMEOUT) {
      impl_->stalled = true;
      return tl::unexpected(https_error(
          "reading the body of " + impl_->url + " failed: the server sent nothing for " +
          std::to_string(impl_->stall_limit.count()) + " s (the stall limit)"));
    }
    return tl::unexpected(
        https_error("reading the body of " + impl_->url + " failed: " + winhttp_text(code)));
  }
  return static_cast<std::size_t>(got);
}

}  // namespace velmora::platform
