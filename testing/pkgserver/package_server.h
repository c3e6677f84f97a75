// The test package server: HTTPS on 127.0.0.1 serving a folder laid out like the package server
// (epaper/android[/beta]/version.json, .../vX/velmora-epaper.apk, android/webview/version.json,
// android/webview/vN/{trichrome,webview}.apk), with faults on request for single paths. Every
// file also has a SHA-256 sidecar "<file>.sha256" ("<hex digest>  <file name>"), made on
// request unless the folder holds one, and a strong ETag; single byte ranges ("bytes=N-" or
// "bytes=N-M", guarded by If-Range) are answered with 206.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pkgserver {

enum class Fault {
  None,
  NotFound,         // 404 whatever exists
  ShortBody,        // declares the full length, sends half the body, then closes
  NoContentLength,  // no length and no chunking: the body ends when the connection closes
  Chunked,          // chunked transfer encoding
  PlusLength,       // "content-length: +N"
  RedirectHttps,    // 302 to the same path over HTTPS (served without faults)
  RedirectHttp,     // 302 to the same path over plain HTTP
  SlowBody,         // the body in 20 pieces 250 ms apart
  HugeManifest,     // a valid manifest padded with blanks to 10 MiB + 1 byte
  StallBody,        // declares the full length, sends half the body, then nothing until
                    // end_stalls() (or the server stops), then closes
  StallHeaders,     // reads the request and answers nothing until end_stalls(), then closes
  CutBody,          // declares the full length, sends half the body, then drops the connection
                    // without a TLS close (a cable pulled)
  NoRanges,         // ignores Range and If-Range: always the whole file with 200
  WrongSidecar,     // for a "<file>.sha256" path: a digest that is not the file's
  BareSidecar,      // for a "<file>.sha256" path: the digest alone, without the file name
};

// Parses a fault name as written on the command line ("short-body", "redirect-http", ...).
std::optional<Fault> parse_fault(std::string_view name);

// One request as received.
struct LoggedRequest {
  std::string path;      // without the query
  std::string range;     // the Range header; empty when none was sent
  std::string if_range;  // the If-Range header; empty when none was sent
};

struct ServerOptions {
  std::filesystem::path root;      // the folder served
  std::filesystem::path cert_dir;  // where the fresh CA and server certificate are written
  std::uint16_t port = 0;          // 0: any free port
  // The site's link: every body byte of every connection shares this rate (0: no limit), as a
  // site's one line to the internet would.
  std::uint64_t bytes_per_second = 0;
};

// Starts serving at construction; stops and joins every thread at destruction. Throws
// std::runtime_error when the certificates or the listening socket cannot be made.
class PackageServer {
 public:
  explicit PackageServer(ServerOptions options);
  ~PackageServer();
  PackageServer(const PackageServer&) = delete;
  PackageServer& operator=(const PackageServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:<port>": the base address to give the installer.
  std::string base_url() const;
  // The CA certificate the server's certificate chains to (PEM).
  const std::filesystem::path& ca_file() const;

  // Serves `path` (e.g. "/android/webview/v121/trichrome.apk") with `fault` from now on.
  void set_fault(const std::string& path, Fault fault);
  void clear_faults();
  // The paths requested so far, in order of arrival.
  std::vector<std::string> requests() const;
  // The user-agent header of each request so far, in the same order (empty when none was sent).
  std::vector<std::string> user_agents() const;
  // Every request so far with its range headers, in order of arrival.
  std::vector<LoggedRequest> request_log() const;
  // The ETag the server gives the file at `path` now (quotes included).
  std::string etag(const std::string& path) const;
  // Ends the stalls in progress (StallBody, StallHeaders): their connections close. Stalls that
  // begin later wait again.
  void end_stalls();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pkgserver
