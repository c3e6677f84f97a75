// Downloads and manifest reads against the real test package server over HTTPS on 127.0.0.1.
#include "util/webrequest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "connect_proxy.h"
#include "package_server.h"
#include "test_certificates.h"
#include "util/remote_version.h"

namespace velmora::util {
namespace {

namespace fs = std::filesystem;
using pkgserver::Fault;

// Sets (or unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Copies the old value before changing anything, since setenv may invalidate the pointer that
  // getenv returned.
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
  // A copy would restore the variable a second time, possibly over a newer setting.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  // nullopt means the variable was not set before, and the destructor then unsets it instead of
  // leaving it empty.
  std::optional<std::string> old_;
};

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison with
// non-empty bytes.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are on hand for the next
  // reader.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string random_bytes(std::size_t size) {
  // The fixed seed yields the same bytes on every run, which keeps a failure repeatable.
  std::mt19937 generator(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

std::string error_text(const InstallerError& error) {
  return error.message();
}

// Gives each test its own folder tree, HTTPS server and environment. The server serves `root` and
// keeps its certificates in `certs`, while downloads land in `host`, so a listing of that folder
// shows just what the download left there.
class PackageServerTest : public ::testing::Test {
 protected:
  static constexpr const char* kPackage = "/epaper/android/v2.1.0/velmora-epaper.apk";

  void SetUp() override {
    // The process ID and the test name keep runs that overlap out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("velmora-webrequest-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // 307217 bytes make 37 full 8192-byte buffers and 4113 bytes over, so the size is no multiple
    // of the copy buffer.
    package_ = random_bytes(300 * 1024 + 17);
    write_file(dir_ / "root/epaper/android/version.json", R"({"Version": "2.1.0"})");
    write_file(dir_ / "root/epaper/android/beta/version.json", R"({"Version": "2.2.0-beta"})");
    write_file(dir_ / "root/android/webview/version.json", "{\"version\": 121}\n");
    write_file(dir_ / ("root" + std::string(kPackage)), package_);
    fs::create_directories(dir_ / "host");
    server_.emplace(pkgserver::ServerOptions{dir_ / "root", dir_ / "certs", 0});
    // Proxy settings of the machine running the tests would divert the requests, so they are
    // removed for the test's duration.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY",
                             "http_proxy", "NO_PROXY", "no_proxy"}) {
      env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    // The CA path and the base address come from the running server, so these two are set only
    // after it has started.
    env_.push_back(
        std::make_unique<ScopedEnv>("VELMORA_EXTRA_CA_FILE", server_->ca_file().string()));
    env_.push_back(std::make_unique<ScopedEnv>("VELMORA_PACKAGE_SERVER", server_->base_url()));
  }

  void TearDown() override {
    // The environment is put back first, then the server stops, and only then does the folder it
    // serves go away.
    env_.clear();
    server_.reset();
    fs::remove_all(dir_);
  }

  std::string url(const std::string& path) const { return server_->base_url() + path; }
  fs::path target() const { return dir_ / "host/velmora-epaper.apk"; }

  // The files in the host folder, to show that no temporary file is left behind.
  std::vector<std::string> host_files() const {
    // Directory order is unspecified, so the tests compare this list only with an empty one or a
    // single name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "host")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  Result<void> download(term::ByteBar& bar) {
    return download_to_file(bar, url(kPackage), target());
  }

  fs::path dir_;
  std::string package_;
  // Optional because the server can be built only after SetUp has written the folder it serves.
  std::optional<pkgserver::PackageServer> server_;
  // Held by pointer because ScopedEnv can be neither copied nor moved, which a growing vector
  // would require.
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(PackageServerTest, DownloadReplacesAnExistingFileWithTheExactBytes) {
  // The old file is 1 MiB, longer than the package, so bytes left over from it would show in the
  // comparison.
  write_file(target(), std::string(1024 * 1024, 'x'));
  term::ConsoleByteBar bar(1);
  // The second download in the message runs only if the first one failed; a passing test sends a
  // single request, as the one user agent below confirms.
  ASSERT_TRUE(download(bar)) << error_text(download(bar).error());
  EXPECT_EQ(read_file(target()), package_);
  EXPECT_EQ(bar.position(), package_.size());
  EXPECT_EQ(host_files(), std::vector<std::string>{"velmora-epaper.apk"});
  EXPECT_EQ(server_->user_agents(), std::vector<std::string>{"velmora-installer/" VELMORA_VERSION});
}

// Bodies without a declared length (close-delimited or chunked) and a length written "+N"
// download completely; redirects to HTTPS are followed.
TEST_F(PackageServerTest, DownloadsWhateverTheFraming) {
  for (Fault fault :
       {Fault::NoContentLength, Fault::Chunked, Fault::PlusLength, Fault::RedirectHttps}) {
    SCOPED_TRACE(static_cast<int>(fault));
    server_->set_fault(kPackage, fault);
    // Without this, the file from the previous round could satisfy the comparison below.
    fs::remove(target());
    term::ConsoleByteBar bar(1);
    auto result = download(bar);
    ASSERT_TRUE(result) << error_text(result.error());
    EXPECT_EQ(read_file(target()), package_);
    EXPECT_EQ(bar.position(), package_.size());
  }
  // RedirectHttps stands last in the list, so the newest request is the one for the redirect's
  // target. A fault added behind it would break this check.
  EXPECT_EQ(server_->requests().back(), std::string("/_direct") + kPackage);
}

TEST_F(PackageServerTest, FailedDownloadsLeaveNoFileAndKeepTheOldOne) {
  struct Case {
    Fault fault;
    std::string says;
  };
  // The short body is half of the declared one: 153608 of 307217 bytes.
  const std::vector<Case> cases = {
      {Fault::NotFound, "status 404"},
      {Fault::ShortBody, "ended after " + std::to_string(package_.size() / 2) +
                             " of the declared " + std::to_string(package_.size()) + " bytes"},
      {Fault::RedirectHttp, "non-HTTPS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    server_->set_fault(kPackage, c.fault);
    // Each fault is tried twice: first with no target, where nothing may appear in the folder,
    // then with an old file, which must survive unchanged.
    fs::remove(target());
    term::ConsoleByteBar bar(1);
    auto result = download(bar);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::HttpError);
    EXPECT_NE(error_text(result.error()).find(c.says), std::string::npos)
        << error_text(result.error());
    // The error names the address that was asked for, also when a redirect caused the failure.
    EXPECT_NE(error_text(result.error()).find(url(kPackage)), std::string::npos);
    EXPECT_TRUE(host_files().empty());

    // Only the file matters in this round, so the bar from the first round is used again.
    write_file(target(), "old");
    ASSERT_FALSE(download(bar));
    EXPECT_EQ(read_file(target()), "old");
    EXPECT_EQ(host_files(), std::vector<std::string>{"velmora-epaper.apk"});
  }
}

// A small body arrives with its headers and the connection's end at once: the bytes that did
// arrive are counted before the failure is reported.
TEST_F(PackageServerTest, ShortSmallBodyCountsWhatArrived) {
  // The manifest {"Version": "2.1.0"} is 20 bytes long and the fault sends half of it, hence the
  // 10 bytes in the message and on the bar.
  const std::string manifest = "/epaper/android/version.json";
  server_->set_fault(manifest, Fault::ShortBody);
  term::ConsoleByteBar bar(1);
  auto result = download_to_file(bar, url(manifest), target());
  ASSERT_FALSE(result);
  EXPECT_NE(error_text(result.error()).find("ended after 10 of the declared 20 bytes"),
            std::string::npos)
      << error_text(result.error());
  EXPECT_EQ(bar.position(), 10u);
  EXPECT_TRUE(host_files().empty());
}

TEST_F(PackageServerTest, HostFileFailureIsAnIoError) {
  term::ConsoleByteBar bar(1);
  // The request itself succeeds; creating the file fails because its folder does not exist.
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
  // The address is refused before anything is sent, so the server has seen no request.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(PackageServerTest, CertificateOfAnUnknownCaIsRefused) {
  // Covers the fixture's setting. The ScopedEnv objects in this test are destroyed in reverse
  // order, so each puts back the value it found and the fixture's comes back last.
  ScopedEnv no_extra("VELMORA_EXTRA_CA_FILE", std::nullopt);
  term::ConsoleByteBar bar(1);
  auto result = download(bar);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::HttpError);
  EXPECT_NE(error_text(result.error()).find("certificate"), std::string::npos)
      << error_text(result.error());
  // The TLS handshake fails before any HTTP request can be sent.
  EXPECT_TRUE(server_->requests().empty());

  // Another test run's CA does not vouch for this server either.
  const auto other = pkgserver::make_test_certificates(dir_ / "other-ca", "Other");
  ScopedEnv wrong_ca("VELMORA_EXTRA_CA_FILE", other.ca_file.string());
  ASSERT_FALSE(download(bar));

  // A CA file that is named but does not exist must give an error that names the variable.
  ScopedEnv missing_ca("VELMORA_EXTRA_CA_FILE", (dir_ / "nowhere.pem").string());
  result = download(bar);
  ASSERT_FALSE(result);
  EXPECT_NE(error_text(result.error()).find("VELMORA_EXTRA_CA_FILE"), std::string::npos);
}

TEST_F(PackageServerTest, ProxyVariablesAreHonoured) {
  // The fixture has cleared all these names, so each one is tested as the only proxy setting.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    SCOPED_TRACE(name);
    // A new proxy for each name starts with an empty list of targets.
    pkgserver::ConnectProxy proxy;
    {
      ScopedEnv via_proxy(name, proxy.url());
      term::ConsoleByteBar bar(1);
      auto result = download(bar);
      ASSERT_TRUE(result) << error_text(result.error());
      EXPECT_EQ(read_file(target()), package_);
      // The exception covers the server's address, so the second download bypasses the proxy and
      // the list below holds one target, not two.
      ScopedEnv except("NO_PROXY", "127.0.0.1");
      ASSERT_TRUE(download(bar));
    }
    // HTTPS passes through a CONNECT tunnel, so the proxy learns only host and port, not the path.
    EXPECT_EQ(proxy.targets(),
              std::vector<std::string>{"127.0.0.1:" + std::to_string(server_->port())});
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
  // The webview manifest, {"version": 121}, was read here as an app manifest and must be refused.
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
  // The limit in the message is 10 * 1024 * 1024 bytes.
  auto huge = fetch_remote_webview_version();
  ASSERT_FALSE(huge);
  EXPECT_NE(error_text(huge.error()).find("longer than 10485760 bytes"), std::string::npos)
      << error_text(huge.error());
}

TEST(PackageServerBase, EnvironmentOverridesTheBuiltInAddress) {
  {
    ScopedEnv unset("VELMORA_PACKAGE_SERVER", std::nullopt);
    // Holds only while the built-in address has no trailing slash, since the function strips
    // slashes and the macro keeps them.
    EXPECT_EQ(package_server_base(), VELMORA_PACKAGE_SERVER);
  }
  // Both slashes must go, or the folder joined on below would start with more than one.
  ScopedEnv set("VELMORA_PACKAGE_SERVER", "https://example.test:8443//");
  EXPECT_EQ(package_server_base(), "https://example.test:8443");
  EXPECT_EQ(webview_folder(), "https://example.test:8443/android/webview");
}

TEST(ContentLength, Table) {
  // 18446744073709551615 is the largest 64-bit value, and one more must be refused instead of
  // wrapping to 0. A sign without digits, a blank between digits and a hexadecimal prefix are no
  // decimal numbers.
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
  // The last coding decides and its case does not matter, so the length 5 beside it is dropped.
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
}  // namespace velmora::util
