/*
 * Decides the reply to one HTTP request from its text alone, with no socket and no state kept
 * between calls. The caller finds the end of the head with headEnd, parses the head with
 * parseRequest and hands the result to answer, which makes its checks in a fixed order and returns
 * at the first that fails. Header names are lowered once, at parsing, so look-ups must ask in
 * lower case.
 */
#include "platform/web/web_request.h"

#include <arpa/inet.h>
#include <nettle/base64.h>
#include <nettle/sha1.h>

#include <algorithm>
#include <cctype>

namespace vx::web {

namespace {

// The fixed string that the WebSocket protocol (RFC 6455) joins to the client's key before
// hashing. With any other string a browser rejects the handshake.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string lower(std::string_view s) {
  std::string out(s);
  // The inner cast is needed: tolower is undefined for the negative values a plain char may hold
  // above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated header value holds the token (case-blind).
bool listHolds(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = trim(value.substr(0, comma));
    // Only the item is lowered, so the token must be given in lower case. "keep-alive, Upgrade"
    // yields "keep-alive", then "upgrade".
    if (lower(item) == token) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The same length and bytes, in a time that does not tell how many of them matched.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Gathers the differing bits of every pair, so the loop runs to its end wherever the first
  // mismatch lies.
  unsigned char differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

Answer refuse(std::string_view status) {
  return {Answer::kRefused,
          "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
}

// The token given in the viewer's path "/screen?t=TOKEN", or none.
std::optional<std::string_view> tokenOf(std::string_view target) {
  constexpr std::string_view kPath = "/screen?t=";
  // substr stops at the end of a shorter target, so a short path is simply unequal. "/screen?t="
  // alone gives an empty token, not none.
  if (target.substr(0, kPath.size()) != kPath) return std::nullopt;
  return target.substr(kPath.size());
}

}  // namespace

// The view points into this Request and lasts only as long as its headers stay unchanged.
std::optional<std::string_view> Request::header(std::string_view lowerName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerName) return std::string_view(value);
  return std::nullopt;
}

size_t headEnd(std::string_view received) {
  size_t end = received.find("\r\n\r\n");
  // 0 cannot be a real end, since the blank line alone puts the end at 4 or more.
  return end == std::string_view::npos ? 0 : end + 4;
}

std::optional<Request> parseRequest(std::string_view head) {
  Request r;
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t a = line.find(' ');
  size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
  // Exactly two spaces are accepted. "GET / HTTP/1.1" has a = 3 and b = 5, so the target is the
  // one character at 4.
  if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos)
    return std::nullopt;
  r.method = line.substr(0, a);
  r.target = line.substr(a + 1, b - a - 1);
  r.version = line.substr(b + 1);
  if (r.method.empty() || r.target.empty() || r.version.substr(0, 5) != "HTTP/")
    return std::nullopt;
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    line = head.substr(0, eol);
    // After the last header's line break nothing is left: the line is empty, eol is npos and the
    // loop ends.
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string name = lower(line.substr(0, colon));
    // Refuses "Host : x" and also continuation lines, which begin with a space or tab.
    if (name.find_first_of(" \t") != std::string::npos) return std::nullopt;
    r.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
  }
  return r;
}

// The key is hashed as the text received, not decoded first. The 20-byte digest becomes 28 base64
// characters.
std::string acceptKey(std::string_view key) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  sha1_update(&ctx, kGuid.size(), reinterpret_cast<const uint8_t*>(kGuid.data()));
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, SHA1_DIGEST_SIZE, digest);
  char out[BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE)];
  base64_encode_raw(out, SHA1_DIGEST_SIZE, digest);
  // base64_encode_raw writes no terminating zero, so the length is given.
  return std::string(out, sizeof out);
}

bool ownHost(std::string_view host, std::string_view own) {
  std::string name;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    in6_addr a6{};
    // For "[::1]:8470" close is 4 and the address tested is "::1". The comparison with own keeps
    // the brackets, as the server's host_ has them too.
    return ::inet_pton(AF_INET6, std::string(host.substr(1, close - 1)).c_str(), &a6) == 1 ||
           lower(host.substr(0, close + 1)) == lower(own);
  }
  // Without a colon, substr takes the whole value. "localhost:9000" splits into name and port,
  // while "localhost:" is refused for its empty port.
  size_t colon = host.rfind(':');
  name = lower(host.substr(0, colon));
  if (colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.empty() ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
  }
  if (name.empty()) return false;
  in_addr a4{};
  if (::inet_pton(AF_INET, name.c_str(), &a4) == 1) return true;
  return name == "localhost" || name == lower(own);
}

Answer answer(const std::optional<Request>& request, const Site& site) {
  if (!request) return refuse("400 Bad Request");
  const Request& r = *request;
  if (r.version != "HTTP/1.1") return refuse("505 HTTP Version Not Supported");
  if (r.method != "GET") return refuse("405 Method Not Allowed");
  const auto host = r.header("host");
  if (!host || !ownHost(*host, site.ownHost)) return refuse("421 Misdirected Request");
  if (r.target == "/") {
    std::string response =
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Length: " +
        std::to_string(site.page.size()) +
        "\r\n"
        "Cache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "X-Frame-Options: DENY\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
        "style-src 'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'\r\n"
        "Connection: close\r\n\r\n";
    response += site.page;
    return {Answer::kPage, std::move(response)};
  }
  const auto token = tokenOf(r.target);
  if (!token) return refuse("404 Not Found");
  const auto origin = r.header("origin");
  if (!origin || lower(*origin) != "http://" + lower(*host)) return refuse("403 Forbidden");
  if (!sameSecret(*token, site.token)) return refuse("403 Forbidden");
  const auto upgrade = r.header("upgrade");
  const auto connection = r.header("connection");
  const auto version = r.header("sec-websocket-version");
  const auto key = r.header("sec-websocket-key");
  // The key is 16 bytes in base64, which always makes 24 characters.
  if (!upgrade || !listHolds(*upgrade, "websocket") || !connection ||
      !listHolds(*connection, "upgrade") || !key || key->size() != 24)
    return refuse("400 Bad Request");
  // Has its own reply because a 426 must name the version that the client can try instead.
  if (!version || *version != "13")
    return {Answer::kRefused,
            "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n"};
  return {Answer::kViewer,
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
              acceptKey(*key) + "\r\n\r\n"};
}

}  // namespace vx::web
