#pragma once
// What the web screen answers to one HTTP request: the page, the WebSocket of a viewer that
// shows the token from the page's address, or a refusal. Nothing else is served.
//
// A viewer may only connect from the page itself: the Host it names must be this server's
// own (an address, "localhost", or the name it was told to listen on), so that a name of
// another site that resolves here (DNS rebinding) is refused, and the Origin must be that
// same address, so that a page of another site is refused; and the path must carry the
// token, which only the printed address holds (after '#', never sent by a browser).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::web {

struct Request {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  // The value of a header (the first of that name), or none.
  std::optional<std::string_view> header(std::string_view lowerName) const;
};

// The head of a request, up to and without its blank line; none when it is not one.
std::optional<Request> parseRequest(std::string_view head);

// Where a request head ends (just past its blank line), or 0 while it has not ended.
size_t headEnd(std::string_view received);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string acceptKey(std::string_view key);

struct Answer {
  enum Kind {
    kPage,     // the page: response holds it, then the connection closes
    kViewer,   // response is the 101 of the WebSocket: the connection becomes a viewer
    kRefused,  // response is the refusal, then the connection closes
  } kind = kRefused;
  std::string response;
};

// The server's own host name (the host of VORLIX_WEB), the token, and the page.
struct Site {
  std::string ownHost;
  std::string token;
  std::string_view page;
};

// What to answer to a request (none: not a request at all, also refused).
Answer answer(const std::optional<Request>& request, const Site& site);

// Whether a Host header names this server: an IPv4 or bracketed IPv6 address, "localhost",
// or ownHost, with or without a port (a proxy or an SSH forward may give another port).
bool ownHost(std::string_view host, std::string_view ownHost);

}  // namespace vx::web
