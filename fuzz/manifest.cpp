// The package server's version manifests (version.json), app and WebView forms.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "packages/remote_version.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document = fuzz::as_text(data, size);
  const auto app = packages::parse_app_manifest(document);
  const auto webview = packages::parse_webview_manifest(document);
  for (const InstallerError* error :
       {app ? nullptr : &app.error(), webview ? nullptr : &webview.error()}) {
    if (!error) continue;
    VELMORA_FUZZ_CHECK(error->kind() == ErrorKind::HttpError);
    VELMORA_FUZZ_CHECK(!error->message().empty());
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(error->message()));
  }
  if (!app && !webview) return 0;

  // An accepted manifest is a JSON object whose member holds exactly the value returned, as a
  // general JSON reader sees it too.
  const auto json = nlohmann::json::parse(document.begin(), document.end(), nullptr, false);
  VELMORA_FUZZ_CHECK(!json.is_discarded() && json.is_object());
  if (app) {
    VELMORA_FUZZ_CHECK(app->size() < size);
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(*app));
    const auto member = json.find("Version");
    VELMORA_FUZZ_CHECK(member != json.end() && member->is_string());
    VELMORA_FUZZ_CHECK(member->get<std::string>() == *app);
  }
  if (webview) {
    const auto member = json.find("version");
    VELMORA_FUZZ_CHECK(member != json.end() && member->is_number_unsigned());
    VELMORA_FUZZ_CHECK(member->get<std::uint64_t>() == *webview);
  }
  return 0;
}
