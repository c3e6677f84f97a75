/*
 * Fetches a folder's version manifest over HTTPS and decodes the single member that carries the
 * version. fetch_and_parse reads the body through fetch_manifest_text and hands it to one of the
 * two decoders, which both run parse_manifest with their own key and value kind. There the JSON
 * library sends events to a ManifestReader, which keeps the value or the first reason for
 * refusing, and parse_manifest turns either into a Result. Decoding errors gain the address on the
 * way out, while transport errors are passed on as they came.
 */
#include "packages/remote_version.h"

#include <array>
#include <exception>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "packages/package_layout.h"
#include "packages/webrequest.h"
#include "platform/https.h"
#include "platform/text.h"

namespace velmora::packages {
namespace {

using Json = nlohmann::json;

// The decoders build their errors here, and fetch_and_parse relies on this payload type when it
// unpacks them.
InstallerError http_error(std::string text) {
  return platform::HttpsError{std::move(text)};
}

// Decides both which event may deliver the value and what wrong_type says was wanted.
enum class ValueKind { Text, Unsigned32 };

// Walks the document with the SAX interface so that a repeated key is seen (a DOM would keep
// only one of them) and nested members are skipped without being built.
class ManifestReader final : public nlohmann::json_sax<Json> {
 public:
  ManifestReader(std::string_view key, ValueKind kind) : key_(key), kind_(kind) {}

  // Stays monostate until the wanted member has delivered its value; end_object takes that state
  // as "missing".
  std::variant<std::monostate, std::string, std::uint32_t> value;
  std::string error;

  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("a boolean"); }
  // The library reports integers written without a minus sign through number_unsigned, so this
  // event means a sign was there.
  bool number_integer(number_integer_t) override { return scalar("a negative number"); }
  bool number_unsigned(number_unsigned_t number) override {
    if (!at_key()) return scalar("a number");
    if (kind_ != ValueKind::Unsigned32) return wrong_type("a number");
    // Must come before the cast, which would turn 4294967296 into 0; 4294967295 is the largest
    // value kept.
    if (number > UINT32_MAX) {
      return fail("\"" + key_ + "\" is " + std::to_string(number) +
                  ", above the unsigned 32-bit range");
    }
    value = static_cast<std::uint32_t>(number);
    // The member is dealt with: without this reset the next member's value would be taken for this
    // one's.
    at_key_ = false;
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return scalar("a fraction"); }
  bool string(string_t& text) override {
    if (!at_key()) return scalar("a string");
    if (kind_ != ValueKind::Text) return wrong_type("a string");
    value = std::move(text);
    at_key_ = false;
    return true;
  }
  bool binary(binary_t&) override { return scalar("binary data"); }
  bool start_object(std::size_t) override { return open("an object"); }
  bool end_object() override {
    --depth_;
    // Depth 0 here means the outermost object has closed, so the key can no longer turn up. Nested
    // objects end at a depth of 1 or more and pass.
    if (depth_ == 0 && std::holds_alternative<std::monostate>(value)) {
      return fail("the member \"" + key_ + "\" is missing");
    }
    return true;
  }
  bool start_array(std::size_t) override { return open("an array"); }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Names are compared at depth 1 alone, so the same name inside a nested value neither counts
    // as the member nor as a repeat.
    if (depth_ == 1 && name == key_) {
      if (seen_) return fail("the member \"" + key_ + "\" occurs more than once");
      seen_ = true;
      at_key_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string text = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (text.starts_with("["))
      text.erase(0, text.find("] ") == std::string::npos ? 0 : text.find("] ") + 2);
    // The library quotes the bytes it stopped at as they are: repair them for the terminal.
    return fail(platform::utf8_lossy(text));
  }

 private:
  // True between the wanted key and its value, the one moment when an event's type matters.
  bool at_key() const { return depth_ == 1 && at_key_; }

  // Arrays and objects both raise the depth: in {"w": [{"version": "no"}]} the inner key is met at
  // depth 3 and skipped. Each end event lowers it again, so the two must stay paired.
  bool open(const char* what) {
    if (depth_ == 0) {
      // Compared as a string_view because == on two char pointers would compare addresses.
      if (std::string_view(what) != "an object")
        return fail(std::string("the document is ") + what + ", not an object");
    } else if (at_key()) {
      return wrong_type(what);
    }
    ++depth_;
    return true;
  }

  // At depth 0 the value is the whole document, such as a bare "1.0", which is refused before any
  // key is looked at.
  bool scalar(const char* what) {
    if (depth_ == 0) return fail(std::string("the document is ") + what + ", not an object");
    if (at_key()) return wrong_type(what);
    return true;
  }

  bool wrong_type(const char* found) {
    const char* wanted =
        kind_ == ValueKind::Text ? "a string" : "an integer in the unsigned 32-bit range";
    return fail("\"" + key_ + "\" must be " + wanted + ", found " + found);
  }

  // Returning false makes the library stop, so callers return this result directly. The first
  // reason is kept if another follows.
  bool fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }

  std::string key_;
  ValueKind kind_;
  int depth_ = 0;
  // Unlike at_key_, this stays set once the value is taken; that is how a second occurrence is
  // noticed.
  bool seen_ = false;
  bool at_key_ = false;
};

template <class T>
Result<T> parse_manifest(std::string_view document, std::string_view key, ValueKind kind) {
  ManifestReader reader(key, kind);
  bool ok = false;
  try {
    // Strict: only whitespace may follow the object.
    ok = Json::sax_parse(document.begin(), document.end(), &reader, Json::input_format_t::json,
                         true);
  } catch (const std::exception& ex) {
    return fail(http_error("invalid manifest: " + platform::utf8_lossy(ex.what())));
  }
  // Both tests are needed: the value may already be stored when text after the object makes the
  // parse fail.
  if (!ok || !std::holds_alternative<T>(reader.value)) {
    return fail(http_error("invalid manifest: " +
                           (reader.error.empty() ? std::string("unreadable") : reader.error)));
  }
  return std::get<T>(std::move(reader.value));
}

}  // namespace

Result<std::string> fetch_manifest_text(const std::string& url) {
  auto response = platform::HttpsGet::open(url);
  if (!response) return fail(response.error());
  std::string body;
  std::array<char, 8192> buffer;
  for (;;) {
    auto count = response->read(buffer);
    if (!count) return fail(count.error());
    if (*count == 0) break;
    // Checked before appending, so the body never grows past the limit; one of exactly
    // kManifestLimit bytes is accepted.
    if (body.size() + *count > kManifestLimit) {
      return fail(http_error("GET " + url + ": the manifest is longer than " +
                             std::to_string(kManifestLimit) + " bytes"));
    }
    body.append(buffer.data(), *count);
  }
  return body;
}

namespace {

template <class T>
Result<T> fetch_and_parse(const std::string& url, Result<T> (*parse)(std::string_view)) {
  auto body = fetch_manifest_text(url);
  if (!body) return fail(body.error());
  auto parsed = parse(*body);
  if (!parsed) {
    // std::get needs an HttpsError payload, so a decoder passed in here must fail with that kind
    // alone. The result reads "GET <url>: invalid manifest: <reason>".
    const auto& inner = std::get<platform::HttpsError>(parsed.error().payload());
    return fail(http_error("GET " + url + ": " + inner.text));
  }
  return parsed;
}

}  // namespace

std::string webview_folder() {
  return package_server_base() + "/" + std::string(kWebviewFolderPath);
}

// The key is matched with its capital letter, so one document can carry "Version" and "version"
// side by side for the two decoders.
Result<std::string> parse_app_manifest(std::string_view document) {
  return parse_manifest<std::string>(document, "Version", ValueKind::Text);
}

Result<std::uint32_t> parse_webview_manifest(std::string_view document) {
  return parse_manifest<std::uint32_t>(document, "version", ValueKind::Unsigned32);
}

// app_folder is a full address here, not a layout path: it goes into the request with just the
// manifest's name added.
Result<std::string> fetch_remote_app_version(std::string_view app_folder) {
  return fetch_and_parse<std::string>(std::string(app_folder) + "/version.json",
                                      &parse_app_manifest);
}

Result<std::uint32_t> fetch_remote_webview_version() {
  return fetch_and_parse<std::uint32_t>(webview_folder() + "/version.json",
                                        &parse_webview_manifest);
}

}  // namespace velmora::packages
