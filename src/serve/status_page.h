// The station's page: counts and a row per display, whole when loaded (it needs no script to show
// the state), kept live by a small inline script that follows /events.
#pragma once

#include <string>
#include <string_view>

#include "serve/station_view.h"

namespace velmora::serve {

// The page's Content-Security-Policy: nothing from anywhere, inline styles, only the script
// carrying `nonce`, connections only back to this server (/events).
std::string page_policy(std::string_view nonce);

// The whole page for `snapshot`; its script carries `nonce` (letters and digits). Every text
// from a display goes through report::html_text; a failure's row links its support log.
std::string status_page(const StationSnapshot& snapshot, std::string_view nonce);

}  // namespace velmora::serve
