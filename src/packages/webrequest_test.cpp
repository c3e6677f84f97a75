// Downloads and manifest reads against the real test package server over HTTPS on 127.0.0.1.
#include "packages/webrequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "connect_proxy.h"
#include "package_server.h"
#include "packages/download_stop.h"
#include "packages/remote_version.h"
#include "test_certificates.h"

namespace velmora::packages {
namespace {

namespace fs = std::filesystem;
using pkgserver::Fault;

// Sets (or unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string random_bytes(std::size_t size) {
  std::mt19937 generator(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

std::string error_text(const InstallerError& error) {
  return error.message();
}

class PackageServerTest : public ::testing::Test {
 protected:
  static constexpr const char* kPackage = "/epaper/android/v2.1.0/velmora-epaper.apk";

  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("velmora-webrequest-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    package_ = random_bytes(300 * 1024 + 17);
    write_file(dir_ / "root/epaper/android/version.json", R"({"Version": "2.1.0"})");
    write_file(dir_ / "root/epaper/android/beta/version.json", R"({"Version": "2.2.0-beta"})");
    write_file(dir_ / "root/android/webview/version.json", "{\"version\": 121}\n");
    write_file(dir_ / ("root" + std::string(kPackage)), package_);
    fs::create_directories(dir_ / "host");
    server_.emplace(pkgserver::ServerOptions{dir_ / "root", dir_ / "certs", 0});
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY",
                             "http_proxy", "NO_PROXY", "no_proxy"}) {
      env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    env_.push_back(
        std::make_unique<ScopedEnv>("VELMORA_EXTRA_CA_FILE", server_->ca_file().string()));
    env_.push_back(std::make_unique<ScopedEnv>("VELMORA_PACKAGE_SERVER", server_->base_url()));
  }

  void TearDown() override {
    env_.clear();
    server_.reset();
    fs::remove_all(dir_);
  }

  std::string url(const std::string& path) const { return server_->base_url() + path; }
  fs::path target() const { return dir_ / "host/velmora-epaper.apk"; }

  // The files in the host folder, sorted, to show that no temporary file is left behind.
  std::vector<std::string> host_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "host")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void clear_host_files() const {
    for (const auto& entry : fs::directory_iterator(dir_ / "host")) fs::remove(entry.path());
  }
  fs::path partial() const { return dir_ / "host/velmora-epaper.apk.partial"; }
  static std::vector<std::string> partial_files() {
    return {"velmora-epaper.apk.partial", "velmora-epaper.apk.partial.validator"};
  }

  Result<void> download(term::ByteBar& bar) {
    return download_to_file(bar, url(kPackage), target());
  }

  fs::path dir_;
  std::string package_;
  std::optional<pkgserver::PackageServer> server_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(PackageServerTest, DownloadReplacesAnExistingFileWithTheExactBytes) {
  write_file(target(), std::string(1024 * 1024, 'x'));
  term::ConsoleByteBar bar(1);
  ASSERT_TRUE(download(bar)) << error_text(download(bar).error());
  EXPECT_EQ(read_file(target()), package_);
  EXPECT_EQ(bar.position(), package_.size());
  EXPECT_EQ(host_files(), std::vector<std::string>{"velmora-epaper.apk"});
  // The sidecar, then the file.
  EXPECT_EQ(server_->user_agents(),
            std::vector<std::string>(2, "velmora-installer/" VELMORA_VERSION));
}

// Bodies without a declared length (close-delimited or chunked) and a length written "+N"
// download completely; redirects to HTTPS are followed.
TEST_F(PackageServerTest, DownloadsWhateverTheFraming) {
  for (Fault fault :
       {Fault::NoContentLength, Fault::Chunked, Fault::PlusLength, Fault::RedirectHttps}) {
    SCOPED_TRACE(static_cast<int>(fault));
    server_->set_fault(kPackage, fault);
    fs::remove(target());
    term::ConsoleByteBar bar(1);
    auto result = download(bar);
    ASSERT_TRUE(result) << error_text(result.error());
    EXPECT_EQ(read_file(target()), package_);
    EXPECT_EQ(bar.position(), package_.size());
  }
  EXPECT_EQ(server_->requests().back(), std::string("/_direct") + kPackage);
}

// Nothing reaches the final name; only a body cut short leaves its partial file (with the
// record of the server's validator) for the next attempt to resume.
TEST_F(PackageServerTest, FailedDownloadsLeaveNoFileAndKeepTheOldOne) {
  struct Case {
    Fault fault;
    std::string says;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {Fault::NotFound, "status 404", {}},
      {Fault::ShortBody,
       "ended after " + std::to_string(package_.size() / 2) + " of the declared " +
           std::to_string(package_.size()) + " bytes",
       partial_files()},
      {Fault::RedirectHttp, "non-HTTPS", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    server_->set_fault(kPackage, c.fault);
    clear_host_files();
    term::ConsoleByteBar bar(1);
    auto result = download(bar);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::HttpError);
    EXPECT_NE(error_text(result.error()).find(c.says), std::string::npos)
        << error_text(result.error());
    EXPECT_NE(error_text(result.error()).find(url(kPackage)), std::string::npos);
    EXPECT_EQ(host_files(), c.left);

    write_file(target(), "old");
    ASSERT_FALSE(download(bar));
    EXPECT_EQ(read_file(target()), "old");
    std::vector<std::string> expected = c.left;
    expected.insert(expected.begin(), "velmora-epaper.apk");
    EXPECT_EQ(host_files(), expected);
  }
}

// A small body arrives with its headers and the connection's end at once: the bytes that did
// arrive are counted before the failure is reported.
TEST_F(PackageServerTest, ShortSmallBodyCountsWhatArrived) {
  const std::string manifest = "/epaper/android/version.json";
  server_->set_fault(manifest, Fault::ShortBody);
  term::ConsoleByteBar bar(1);
  auto result = download_to_file(bar, url(manifest), target());
  ASSERT_FALSE(result);
  EXPECT_NE(error_text(result.error()).find("ended after 10 of the declared 20 bytes"),
            std::string::npos)
      << error_text(result.error());
  EXPECT_EQ(bar.position(), 10u);
  EXPECT_EQ(read_file(partial()), R"({"Version")");  // kept for a later attempt
}

TEST_F(PackageServerTest, HostFileFailureIsAnIoError) {
  term::ConsoleByteBar bar(1);
  auto result = download_to_file(bar, url(kPackage), dir_ / "missing-folder/file.apk");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::IOError);
}

TEST_F(PackageServerTest, RefusesPlainHttpAddresses) {
  term::ConsoleByteBar bar(1);
  auto result = download_to_file(
      bar, "http://127.0.0.1:" + std::to_string(server_->port()) + kPackage, target());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::HttpError);
  EXPECT_NE(error_text(result.error()).find("only https://"), std::string::npos);
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(PackageServerTest, CertificateOfAnUnknownCaIsRefused) {
  ScopedEnv no_extra("VELMORA_EXTRA_CA_FILE", std::nullopt);
  term::ConsoleByteBar bar(1);
  auto result = download(bar);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::HttpError);
  EXPECT_NE(error_text(result.error()).find("certificate"), std::string::npos)
      << error_text(result.error());
  EXPECT_TRUE(server_->requests().empty());

  // Another test run's CA does not vouch for this server either.
  const auto other = pkgserver::make_test_certificates(dir_ / "other-ca", "Other");
  ScopedEnv wrong_ca("VELMORA_EXTRA_CA_FILE", other.ca_file.string());
  ASSERT_FALSE(download(bar));

  ScopedEnv missing_ca("VELMORA_EXTRA_CA_FILE", (dir_ / "nowhere.pem").string());
  result = download(bar);
  ASSERT_FALSE(result);
  EXPECT_NE(error_text(result.error()).find("VELMORA_EXTRA_CA_FILE"), std::string::npos);
}

TEST_F(PackageServerTest, ProxyVariablesAreHonoured) {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    SCOPED_TRACE(name);
    pkgserver::ConnectProxy proxy;
    {
      ScopedEnv via_proxy(name, proxy.url());
      term::ConsoleByteBar bar(1);
      auto result = download(bar);
      ASSERT_TRUE(result) << error_text(result.error());
      EXPECT_EQ(read_file(target()), package_);
      ScopedEnv except("NO_PROXY", "127.0.0.1");
      ASSERT_TRUE(download(bar));
    }
    // The sidecar and the file, both through the proxy.
    EXPECT_EQ(proxy.targets(),
              std::vector<std::string>(2, "127.0.0.1:" + std::to_string(server_->port())));
  }
}

TEST_F(PackageServerTest, ManifestsAreReadFromTheirFolders) {
  EXPECT_EQ(webview_folder(), server_->base_url() + "/android/webview");
  auto webview = fetch_remote_webview_version();
  ASSERT_TRUE(webview) << error_text(webview.error());
  EXPECT_EQ(*webview, 121u);
  auto app = fetch_remote_app_version(package_server_base() + "/epaper/android");
  ASSERT_TRUE(app) << error_text(app.error());
  EXPECT_EQ(*app, "2.1.0");
  auto beta = fetch_remote_app_version(package_server_base() + "/epaper/android/beta");
  ASSERT_TRUE(beta);
  EXPECT_EQ(*beta, "2.2.0-beta");
  // The app folder's manifest has no lower-case "version".
  auto wrong = fetch_remote_app_version(package_server_base() + "/android/webview");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), ErrorKind::HttpError);
}

TEST_F(PackageServerTest, ManifestFailures) {
  server_->set_fault("/android/webview/version.json", Fault::NotFound);
  auto missing = fetch_remote_webview_version();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::HttpError);
  EXPECT_NE(error_text(missing.error()).find("404"), std::string::npos);

  // A valid document padded past 10 MiB is refused for its length alone.
  server_->set_fault("/android/webview/version.json", Fault::HugeManifest);
  auto huge = fetch_remote_webview_version();
  ASSERT_FALSE(huge);
  EXPECT_NE(error_text(huge.error()).find("longer than 10485760 bytes"), std::string::npos)
      << error_text(huge.error());
}

// A server that goes silent fails the download after the stall limit, naming the address and
// the limit; the bar and the partial file hold the half that did arrive, and the next attempt
// asks only for the rest.
TEST_F(PackageServerTest, StalledBodyFailsAfterTheLimitAndIsResumedLater) {
  ScopedEnv short_limit("VELMORA_TEST_STALL_SECONDS", "1");
  server_->set_fault(kPackage, Fault::StallBody);
  term::ConsoleByteBar bar(1);
  auto result = download(bar);
  server_->end_stalls();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::HttpError);
  const std::string text = error_text(result.error());
  EXPECT_NE(text.find(url(kPackage)), std::string::npos) << text;
  EXPECT_NE(text.find("sent nothing for 1 s (the stall limit)"), std::string::npos) << text;
  const std::size_t half = package_.size() / 2;
  EXPECT_EQ(bar.position(), half);
  EXPECT_EQ(read_file(partial()), package_.substr(0, half));

  server_->clear_faults();
  term::ConsoleByteBar again(1);
  auto resumed = download(again);
  ASSERT_TRUE(resumed) << error_text(resumed.error());
  EXPECT_EQ(read_file(target()), package_);
  EXPECT_EQ(again.position(), package_.size());
  EXPECT_EQ(host_files(), std::vector<std::string>{"velmora-epaper.apk"});
  const auto log = server_->request_log();
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log.back().path, kPackage);
  EXPECT_EQ(log.back().range, "bytes=" + std::to_string(half) + "-");
  EXPECT_EQ(log.back().if_range, server_->etag(kPackage));
}

// A download its thread stops ends as one cut short: before its request nothing is asked for; after
// a buffer, what arrived stays as the partial file, which the next attempt goes on from.
TEST_F(PackageServerTest, AStoppedDownloadKeepsItsPartialFileForTheNextAttempt) {
  {
    const ScopedDownloadStop stop([] { return true; });
    term::ConsoleByteBar bar(1);
    const auto stopped = download(bar);
    ASSERT_FALSE(stopped);
    EXPECT_NE(error_text(stopped.error()).find("stopped before it began"), std::string::npos)
        << error_text(stopped.error());
    for (const auto& request : server_->request_log()) EXPECT_NE(request.path, kPackage);
  }

  std::uint64_t kept = 0;
  {
    int asked = 0;
    // Asked once before the request, then after each buffer: the stop comes after the first.
    const ScopedDownloadStop stop([&asked] { return ++asked > 1; });
    term::ConsoleByteBar bar(1);
    const auto stopped = download(bar);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::HttpError);
    kept = bar.position();
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, package_.size());
    EXPECT_NE(error_text(stopped.error()).find("stopped after " + std::to_string(kept) + " bytes"),
              std::string::npos)
        << error_text(stopped.error());
  }
  EXPECT_EQ(host_files(), partial_files());
  EXPECT_EQ(read_file(partial()), package_.substr(0, kept));

  term::ConsoleByteBar again(1);
  ASSERT_TRUE(download(again));
  EXPECT_EQ(read_file(target()), package_);
  EXPECT_EQ(server_->request_log().back().range, "bytes=" + std::to_string(kept) + "-");
}

// Silence before the response: the package file, its sidecar and a manifest alike.
TEST_F(PackageServerTest, StalledHeadersFailAfterTheLimit) {
  ScopedEnv short_limit("VELMORA_TEST_STALL_SECONDS", "1");
  const std::string manifest = "/android/webview/version.json";
  for (const std::string& path :
       {std::string(kPackage), std::string(kPackage) + ".sha256", manifest}) {
    SCOPED_TRACE(path);
    server_->clear_faults();
    server_->set_fault(path, Fault::StallHeaders);
    term::ConsoleByteBar bar(1);
    auto result =
        path == manifest ? fetch_remote_webview_version().map([](auto) {}) : download(bar);
    server_->end_stalls();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::HttpError);
    const std::string text = error_text(result.error());
    EXPECT_NE(text.find(url(path)), std::string::npos) << text;
    EXPECT_NE(text.find("sent nothing for 1 s (the stall limit)"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(target()));
  }
}

// A cut connection keeps the partial file; the next attempt sends a Range guarded by the ETag.
// Answered with 206 it appends; answered in full (no range support, or a file changed on the
// server) it starts afresh. Either way the whole file is checked against the sidecar.
TEST_F(PackageServerTest, ResumesACutDownloadOnlyWhereTheServerAllows) {
  const std::string changed = random_bytes(200 * 1024 + 3) + "changed";
  struct Case {
    const char* name;
    std::function<void()> between;  // what happens on the server before the second attempt
    std::function<std::string()> expected;
  };
  const Case cases[] = {
      {"range honoured", [] {}, [&] { return package_; }},
      {"no range support", [&] { server_->set_fault(kPackage, Fault::NoRanges); },
       [&] { return package_; }},
      {"file replaced on the server",
       [&] { write_file(dir_ / ("root" + std::string(kPackage)), changed); },
       [&] { return changed; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_ / ("root" + std::string(kPackage)), package_);
    clear_host_files();
    server_->clear_faults();
    server_->set_fault(kPackage, Fault::CutBody);
    term::ConsoleByteBar bar(1);
    ASSERT_FALSE(download(bar));
    EXPECT_EQ(host_files(), partial_files());
    // A reset loses what was still in flight: the partial file holds what did arrive.
    const std::uint64_t kept = fs::file_size(partial());
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(read_file(partial()), package_.substr(0, kept));
    const std::string etag = server_->etag(kPackage);

    server_->clear_faults();
    c.between();
    term::ConsoleByteBar again(1);
    auto result = download(again);
    ASSERT_TRUE(result) << error_text(result.error());
    EXPECT_EQ(read_file(target()), c.expected());
    EXPECT_EQ(again.position(), c.expected().size());
    EXPECT_EQ(host_files(), std::vector<std::string>{"velmora-epaper.apk"});
    const auto log = server_->request_log();
    EXPECT_EQ(log.back().range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(log.back().if_range, etag);
  }
}

TEST_F(PackageServerTest, SidecarVerifiesTheDownload) {
  const std::string sidecar = std::string(kPackage) + ".sha256";
  struct Case {
    const char* name;
    std::optional<Fault> sidecar_fault;
    bool succeeds;
  };
  const Case cases[] = {
      {"digest and file name", std::nullopt, true},
      {"digest alone", Fault::BareSidecar, true},
      {"no sidecar: not verified", Fault::NotFound, true},
      {"wrong digest", Fault::WrongSidecar, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clear_faults();
    if (c.sidecar_fault) server_->set_fault(sidecar, *c.sidecar_fault);
    clear_host_files();
    write_file(target(), "old");
    term::ConsoleByteBar bar(1);
    auto result = download(bar);
    const auto requests = server_->requests();
    EXPECT_EQ(std::vector<std::string>(requests.end() - 2, requests.end()),
              (std::vector<std::string>{sidecar, kPackage}));
    if (c.succeeds) {
      ASSERT_TRUE(result) << error_text(result.error());
      EXPECT_EQ(read_file(target()), package_);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), ErrorKind::HttpError);
      const std::string text = error_text(result.error());
      EXPECT_NE(text.find("does not match the SHA-256"), std::string::npos) << text;
      EXPECT_NE(text.find(url(sidecar)), std::string::npos) << text;
      EXPECT_EQ(read_file(target()), "old");
    }
    EXPECT_EQ(host_files(), std::vector<std::string>{"velmora-epaper.apk"});
  }
}

// The kept part of a resumed download is hashed too: damage in it fails the check.
TEST_F(PackageServerTest, VerificationCoversTheKeptPart) {
  server_->set_fault(kPackage, Fault::CutBody);
  term::ConsoleByteBar bar(1);
  ASSERT_FALSE(download(bar));
  std::string kept = read_file(partial());
  ASSERT_FALSE(kept.empty());
  kept[0] = static_cast<char>(kept[0] ^ 0x20);
  write_file(partial(), kept);
  server_->clear_faults();
  auto result = download(bar);
  ASSERT_FALSE(result);
  EXPECT_NE(error_text(result.error()).find("does not match the SHA-256"), std::string::npos);
  EXPECT_TRUE(host_files().empty());
}

TEST_F(PackageServerTest, PublishedDigest) {
  const std::string sidecar = std::string(kPackage) + ".sha256";
  auto published = fetch_published_sha256(url(kPackage));
  ASSERT_TRUE(published) << error_text(published.error());
  ASSERT_TRUE(published->has_value());

  server_->set_fault(sidecar, Fault::NotFound);
  published = fetch_published_sha256(url(kPackage));
  ASSERT_TRUE(published);
  EXPECT_FALSE(published->has_value());

  // A page that is not a checksum (a server's own "not here" page answered with 200).
  server_->clear_faults();
  write_file(dir_ / ("root" + sidecar), "<html><body>No such file</body></html>\n");
  published = fetch_published_sha256(url(kPackage));
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().kind(), ErrorKind::HttpError);
  EXPECT_NE(error_text(published.error()).find("not a SHA-256 checksum file"), std::string::npos);
}

TEST(PackageServerBase, EnvironmentOverridesTheBuiltInAddress) {
  {
    ScopedEnv unset("VELMORA_PACKAGE_SERVER", std::nullopt);
    EXPECT_EQ(package_server_base(), VELMORA_PACKAGE_SERVER);
  }
  ScopedEnv set("VELMORA_PACKAGE_SERVER", "https://example.test:8443//");
  EXPECT_EQ(package_server_base(), "https://example.test:8443");
  EXPECT_EQ(webview_folder(), "https://example.test:8443/android/webview");
}

TEST(ContentLength, Table) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"1024", 1024},
      {"+1024", 1024},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"1 024", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // a non-ASCII digit
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(parse_content_length(value), expected) << value;
  }
}

TEST(ContentLength, DeclaredLengthFromHeaders) {
  using H = std::vector<platform::HttpHeader>;
  EXPECT_EQ(*declared_length(H{{"content-length", "5"}}, "u"), 5u);
  EXPECT_EQ(*declared_length(H{}, "u"), std::nullopt);
  EXPECT_EQ(*declared_length(H{{"content-length", "5"}, {"content-length", "5"}}, "u"), 5u);
  EXPECT_EQ(
      *declared_length(H{{"transfer-encoding", "gzip, Chunked"}, {"content-length", "5"}}, "u"),
      std::nullopt);
  const auto conflicting =
      declared_length(H{{"content-length", "5"}, {"content-length", "6"}}, "u");
  ASSERT_FALSE(conflicting);
  EXPECT_EQ(conflicting.error().kind(), ErrorKind::HttpError);
  EXPECT_FALSE(declared_length(H{{"content-length", "five"}}, "u"));
}

}  // namespace
}  // namespace velmora::packages
