#include "packages/package_index.h"

#include <exception>
#include <set>

#include <nlohmann/json.hpp>

#include "packages/package_layout.h"
#include "platform/text.h"

namespace velmora::packages {
namespace {

using OrderedJson = nlohmann::ordered_json;
using Failure = tl::unexpected<std::string>;

std::optional<platform::Sha256Digest> parse_hex_digest(std::string_view hex) {
  platform::Sha256Digest digest{};
  if (hex.size() != 2 * digest.size()) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = platform::hex_digit_value(hex[2 * i]);
    const int low = platform::hex_digit_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

}  // namespace

const IndexedFile* PackageIndex::find(std::string_view path) const {
  for (const auto& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::string format_index(const PackageIndex& index) {
  OrderedJson files = OrderedJson::array();
  for (const auto& file : index.files) {
    files.push_back(OrderedJson{
        {"path", file.path}, {"size", file.size}, {"sha256", platform::sha256_hex(file.sha256)}});
  }
  const OrderedJson document = {{"format", kIndexFormat},
                                {"saved", index.saved},
                                {"server", index.server},
                                {"beta", index.beta},
                                {"files", std::move(files)}};
  return document.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

tl::expected<PackageIndex, std::string> parse_index(std::string_view text) {
  OrderedJson document;
  try {
    document = OrderedJson::parse(text.begin(), text.end());
  } catch (const std::exception& ex) {
    return Failure("not JSON: " + platform::utf8_lossy(ex.what()));
  }
  if (!document.is_object()) return Failure("not a JSON object");
  const auto member = [&](const OrderedJson& object, const char* name) -> const OrderedJson* {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  };
  const OrderedJson* format = member(document, "format");
  if (!format || !format->is_number_unsigned() || format->get<std::uint64_t>() != kIndexFormat) {
    return Failure("\"format\" must be " + std::to_string(kIndexFormat));
  }
  PackageIndex index;
  const OrderedJson* saved = member(document, "saved");
  const OrderedJson* server = member(document, "server");
  const OrderedJson* beta = member(document, "beta");
  const OrderedJson* files = member(document, "files");
  if (!saved || !saved->is_string()) return Failure("\"saved\" must be a string");
  if (!server || !server->is_string()) return Failure("\"server\" must be a string");
  if (!beta || !beta->is_boolean()) return Failure("\"beta\" must be true or false");
  if (!files || !files->is_array()) return Failure("\"files\" must be an array");
  index.saved = saved->get<std::string>();
  index.server = server->get<std::string>();
  index.beta = beta->get<bool>();
  std::set<std::string> seen;
  for (const OrderedJson& entry : *files) {
    const OrderedJson* path = entry.is_object() ? member(entry, "path") : nullptr;
    const OrderedJson* size = entry.is_object() ? member(entry, "size") : nullptr;
    const OrderedJson* sha256 = entry.is_object() ? member(entry, "sha256") : nullptr;
    if (!path || !path->is_string() || !size || !size->is_number_unsigned() || !sha256 ||
        !sha256->is_string()) {
      return Failure(
          "every file needs \"path\" (a string), \"size\" (a whole number) and "
          "\"sha256\" (a string)");
    }
    IndexedFile file;
    file.path = path->get<std::string>();
    if (!is_portable_path(file.path)) {
      return Failure("the path " + platform::debug_quote(file.path) +
                     " is not a relative path with '/' between its parts");
    }
    if (!seen.insert(file.path).second) {
      return Failure("the path " + platform::debug_quote(file.path) + " is listed twice");
    }
    file.size = size->get<std::uint64_t>();
    const auto digest = parse_hex_digest(sha256->get<std::string>());
    if (!digest) {
      return Failure("the SHA-256 of " + platform::debug_quote(file.path) +
                     " is not 64 hex digits");
    }
    file.sha256 = *digest;
    index.files.push_back(std::move(file));
  }
  return index;
}

}  // namespace velmora::packages
