// The head of an HTTP/1.1 request as a browser or a script sends it: found in the bytes received
// so far, then read into the few things the station's server acts on. Pure, linear in the input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::serve {

// Where the head of a request ends in `bytes` (just past the empty line that closes it, CRLF or
// a bare LF), or nullopt while it has not arrived whole. The search starts at `from`, which may
// be left at bytes.size() of the previous call: a head arriving a byte at a time is read once.
std::optional<std::size_t> head_end(std::string_view bytes, std::size_t from = 0);

// The fields of a request head the server needs; every other header is read and dropped.
struct RequestHead {
  std::string method;  // as sent, case kept (methods are case-sensitive)
  std::string target;  // the request-target as sent, origin-form: starts with "/"
  std::optional<std::string> host;
  std::optional<std::string> authorization;
  std::string cookie;  // every Cookie header, joined by "; "
};

// Why a head was refused: 400 for anything not a well-formed HTTP/1.x request in origin-form
// (absolute or authority form, a folded or nameless header, a stray CR, two Host headers), 505
// for another protocol version.
struct HeadFault {
  int status = 400;
  std::string what;  // one line, for the response body
};

// Reads a whole head (the text up to and including its empty line, as head_end found it).
struct HeadParse {
  std::optional<RequestHead> head;
  HeadFault fault;  // when head is empty
};
HeadParse parse_request_head(std::string_view head);

// The request-target split: the path percent-decoded, and the value of the first `token=`
// parameter of the query, percent-decoded.
struct Target {
  std::string path;
  std::optional<std::string> token;
};

// Splits `target`; nullopt when its path is not origin-form or holds a malformed percent escape.
// A "+" is kept as it is: a token is never form-encoded.
std::optional<Target> parse_target(std::string_view target);

// `text` with every byte outside the unreserved set and "/" written as %XX: a name safe in a
// link's path.
std::string percent_encoded(std::string_view text);

}  // namespace velmora::serve
