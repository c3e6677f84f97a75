// Who may read the station's server: the Host header on loopback (a page elsewhere cannot rebind
// a name to the station) and the token when one is set. Pure, over the request's head.
#pragma once

#include <optional>
#include <string_view>

#include "serve/http_request.h"
#include "serve/serve_config.h"

namespace velmora::serve {

// The cookie that carries the token once ?token= was given.
inline constexpr std::string_view kTokenCookie = "velmora_serve";

enum class Access {
  Allowed,
  TokenInQuery,  // allowed by ?token=: answer with the cookie set and the token out of the address
  WrongHost,     // on loopback, a Host that is not a loopback name or address (403)
  NoToken,       // no token, or a wrong one, where one is needed (401)
};

// The verdict on a request: on a loopback address the Host header must name loopback; with a
// token, the request must carry it as "Authorization: Bearer TOKEN", the cookie, or ?token=.
Access judge_access(const ServeConfig& config, const RequestHead& head, const Target& target);

// True for a Host header naming loopback: localhost or a name under .localhost, an address in
// 127.0.0.0/8 or [::1], each with or without a port.
bool is_loopback_host(std::string_view host);

// Whether `given` equals `secret`, in time that depends on the secret's length only, never on
// where the two differ.
bool same_secret(std::string_view given, std::string_view secret);

// The value of cookie `name` in a Cookie header ("a=1; b=2"); nullopt when absent.
std::optional<std::string_view> cookie_value(std::string_view cookies, std::string_view name);

}  // namespace velmora::serve
