/*
 * Turns the text of a VORLIX_LINK value into an open link, in two steps that share one table of
 * transports. parseLinkSpec picks the row whose prefix fits and has that row's parse fill a
 * LinkSpec, so a malformed value throws before any descriptor or program is touched. openLink then
 * calls the open of the row that the spec points at, handing it a context with the ports, the
 * console and the device reopener. The usage text comes from the same table, so a new row shows up
 * in parsing, help and error messages together.
 */
#include "platform/link/link_factory.h"

#include <errno.h>

#include <charconv>
#include <climits>
#include <cstring>

#include "platform/link/link_transports.h"
#include "platform/link/linkops_link.h"
#include "platform/system/exit.h"

namespace vx {

namespace {

// A decimal number from `low` to `high` that is the whole text, else nothing: no sign, no
// spaces, no letters after it.
bool parseNumber(const std::string& s, int low, int high, int& out) {
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars itself takes a minus sign, so "-0" would pass as 0 without the check of the first
  // character. A number too large for int comes back as an error in ec, and "80x" leaves end short
  // of the text's end.
  if (s.empty() || s[0] == '-' || ec != std::errc() || end != s.data() + s.size() || n < low ||
      n > high)
    return false;
  // Written on success alone: a rejected text leaves the caller's value as it was.
  out = n;
  return true;
}

// HOST:PORT, HOST in brackets for an IPv6 address; the port from `lowPort` to 65535. Without
// a colon and with `defaultHost` given, the whole text is the port.
std::string parseHostPort(const std::string& text, LinkSpec& spec, const char* usage, int lowPort,
                          const char* defaultHost = nullptr) {
  // The last colon splits the text, so the colons inside an IPv6 address stay with the host:
  // "[::1]:5000" gives "[::1]" and "5000".
  size_t colon = text.rfind(':');
  if (colon == std::string::npos && defaultHost) {
    spec.host = defaultHost;
    spec.port = text;
  } else {
    // An empty host or port is refused even where a default host exists: ":5000" is an error,
    // while "5000" alone takes the default.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
      return std::string("expected ") + usage;
    spec.host = text.substr(0, colon);
    if (spec.host.size() > 2 && spec.host.front() == '[' && spec.host.back() == ']')
      spec.host = spec.host.substr(1, spec.host.size() - 2);
    spec.port = text.substr(colon + 1);
  }
  // A port is a number; the resolver would take others for a service name or wrap them round.
  int port = 0;
  // The number serves the range check alone; spec.port stays text, as the opens take it.
  if (!parseNumber(spec.port, lowPort, 65535, port))
    return "the port must be a number from " + std::to_string(lowPort) + " to 65535";
  return "";
}

std::string parseNothing(const std::string&, LinkSpec&) { return ""; }

std::string parseTcp(const std::string& rest, LinkSpec& spec) {
  return parseHostPort(rest, spec, "tcp:HOST:PORT", 1);
}

std::string parsePath(const std::string& rest, LinkSpec& spec, const char* usage) {
  spec.path = rest;
  return rest.empty() ? std::string("expected ") + usage : "";
}

std::string parseUnix(const std::string& rest, LinkSpec& spec) {
  return parsePath(rest, spec, "unix:PATH");
}

// [HOST:]PORT, HOST 127.0.0.1 unless given; port 0 asks the system for a free one.
std::string parseTcpListen(const std::string& rest, LinkSpec& spec) {
  return parseHostPort(rest, spec, "tcp-listen:[HOST:]PORT", 0, "127.0.0.1");
}

std::string parseUnixListen(const std::string& rest, LinkSpec& spec) {
  return parsePath(rest, spec, "unix-listen:PATH");
}

// A descriptor number.
bool parseFd(const std::string& s, int& out) { return parseNumber(s, 0, INT_MAX, out); }

// "3,4" reads from 3 and writes to 4. "3,4,5" fails, since the second part "4,5" is not wholly a
// number.
std::string parseFdPair(const std::string& rest, LinkSpec& spec) {
  size_t comma = rest.find(',');
  bool ok = comma == std::string::npos ? parseFd(rest, spec.fdIn)
                                       : parseFd(rest.substr(0, comma), spec.fdIn) &&
                                             parseFd(rest.substr(comma + 1), spec.fdOut);
  if (!ok) return "expected fd:N or fd:R,W";
  // A single descriptor serves both directions.
  if (comma == std::string::npos) spec.fdOut = spec.fdIn;
  return "";
}

std::string parseExec(const std::string& rest, LinkSpec& spec) {
  spec.command = rest;
  return rest.empty() ? "expected exec:COMMAND" : "";
}

std::string parseFifo(const std::string& rest, LinkSpec& spec) {
  size_t comma = rest.find(',');
  if (comma == std::string::npos || comma == 0 || comma + 1 == rest.size())
    return "expected fifo:IN,OUT";
  // The first comma splits, so the input path cannot contain one but the output path can: "a,b,c"
  // gives "a" and "b,c".
  spec.path = rest.substr(0, comma);
  spec.path2 = rest.substr(comma + 1);
  return "";
}

std::string parseLinkops(const std::string& rest, LinkSpec& spec) {
  std::string why;
  auto address = parseLinkopsAddress(rest, why);
  if (!address) return why;
  // The open timeout is not part of the value: linkopsOpenTimeoutMs keeps its default here unless
  // the caller changes the spec before the open.
  spec.host = address->host;
  spec.port = address->port;
  spec.resource = address->resource;
  return "";
}

std::string parseDevice(const std::string& value, LinkSpec& spec) {
  spec.path = value;
  return "";
}

// The first row must stay the default, as an empty value takes its prefix. For the rest, order
// matters to the listing alone: the colon belongs to the prefix, so "tcp:" does not match
// "tcp-listen:5000".
const LinkTransport kTransports[] = {
    {.prefix = "b004",
     .usage = "b004",
     .note = "(the default: the ISA link adapter at /p and /s)",
     .parse = parseNothing,
     .open = [](const LinkSpec&,
                LinkOpenContext& c) { return openB004Link(c.dataLink, c.systemServices); }},
    {.prefix = "tcp:",
     .usage = "tcp:HOST:PORT",
     .note = "",
     .parse = parseTcp,
     .open = [](const LinkSpec& s, LinkOpenContext&) { return openTcpLink(s.host, s.port); }},
    {.prefix = "unix:",
     .usage = "unix:PATH",
     .note = "",
     .parse = parseUnix,
     .open = [](const LinkSpec& s, LinkOpenContext&) { return openUnixLink(s.path); }},
    {.prefix = "fd:",
     .usage = "fd:N, fd:R,W",
     .note = "",
     .parse = parseFdPair,
     .open = [](const LinkSpec& s, LinkOpenContext&) { return openFdLink(s.fdIn, s.fdOut); }},
    {.prefix = "exec:",
     .usage = "exec:COMMAND",
     .note = "",
     .parse = parseExec,
     .open = [](const LinkSpec& s, LinkOpenContext&) { return openExecLink(s.command); },
     .startsProgram = true},
    {.prefix = "fifo:",
     .usage = "fifo:IN,OUT",
     .note = "",
     .parse = parseFifo,
     .open = [](const LinkSpec& s, LinkOpenContext&) { return openFifoLink(s.path, s.path2); }},
    {.prefix = "tcp-listen:",
     .usage = "tcp-listen:[HOST:]PORT",
     .note = "",
     .parse = parseTcpListen,
     .open = [](const LinkSpec& s,
                LinkOpenContext& c) { return openTcpListenLink(s.host, s.port, c.console); }},
    {.prefix = "unix-listen:",
     .usage = "unix-listen:PATH",
     .note = "(wait for a board or an emulator to connect, and for the next after it goes)",
     .parse = parseUnixListen,
     .open = [](const LinkSpec& s,
                LinkOpenContext& c) { return openUnixListenLink(s.path, c.console); }},
    {.prefix = "pty",
     .usage = "pty",
     .note = "(a pseudo-terminal for an emulator's serial link)",
     .parse = parseNothing,
     .open = [](const LinkSpec&, LinkOpenContext& c) { return openPtyLink(c.console); }},
    {.prefix = "linkops:",
     .usage = "linkops:HOST[:PORT][/RESOURCE]",
     .note = "(an Ethernet link adapter)",
     .parse = parseLinkops,
     .open = [](const LinkSpec& s, LinkOpenContext& c) -> std::unique_ptr<LinkPort> {
       return std::make_unique<LinkopsLinkPort>(
           LinkopsAddress{s.host, s.port, s.resource, s.linkopsOpenTimeoutMs}, c.console);
     }},
    {.prefix = "/",
     .usage = "a device path",
     .note = "such as /dev/link0 or /dev/ttyUSB0",
     .parse = parseDevice,
     .open = [](const LinkSpec& s,
                LinkOpenContext& c) { return openDeviceLink(s.path, std::move(c.reopenDevice)); },
     .mayReopenDevice = true},
};

[[noreturn]] void bad(const std::string& value, const std::string& why) {
  throw HostError("bad VORLIX_LINK value '" + value + "': " + why);
}

}  // namespace

// The rows have static storage, so the pointer that a LinkSpec keeps to one stays valid for the
// program's life.
std::span<const LinkTransport> linkTransports() { return kTransports; }

std::string linkUsages(bool notes) {
  std::string all;
  const size_t n = std::size(kTransports);
  for (size_t i = 0; i < n; ++i) {
    // Three usages A, B and C would come out as "A, B or C".
    if (i > 0) all += i + 1 == n ? " or " : ", ";
    all += kTransports[i].usage;
    // Tests the note's first character: an empty note adds nothing, not even the space.
    if (notes && *kTransports[i].note) all += std::string(" ") + kTransports[i].note;
  }
  return all;
}

LinkSpec parseLinkSpec(const std::string& value) {
  const std::string& v = value.empty() ? std::string(kTransports[0].prefix) : value;
  for (const LinkTransport& t : kTransports) {
    const std::string prefix = t.prefix;
    // A prefix with neither a final colon nor the lone slash must equal the value, so "pty"
    // matches but "pty0" falls through to the error at the end.
    const bool whole = prefix.back() != ':' && prefix != "/";
    if (whole ? v != prefix : v.rfind(prefix, 0) != 0) continue;
    LinkSpec spec;
    spec.transport = &t;
    // A path keeps its slash; a value with a colon gives the parse what follows it.
    const std::string rest = prefix == "/" ? v : v.substr(whole ? v.size() : prefix.size());
    // The message quotes the value as the user gave it, followed by the reason that the row's
    // parse returned.
    if (std::string why = t.parse(rest, spec); !why.empty()) bad(value, why);
    return spec;
  }
  bad(value, "expected " + linkUsages());
}

// Uses errno as it stands, so call it straight after the failed system call, before anything else
// can change errno.
std::string linkSystemError(const std::string& what) {
  return "VORLIX_LINK: " + what + ": " + std::strerror(errno);
}

std::unique_ptr<LinkPort> openLink(const LinkSpec& spec, uint16_t dataLink, uint16_t systemServices,
                                   Console* console, std::function<ScopedFd()> reopenDevice) {
  // A LinkSpec that did not come from parseLinkSpec may have no row.
  if (!spec.transport) throw HostError("VORLIX_LINK: unknown link");
  // The context lives until the open returns. It is passed as non-const so that the device row can
  // move reopenDevice out of it; an open must not keep a reference to it.
  LinkOpenContext context{dataLink, systemServices, console, std::move(reopenDevice)};
  return spec.transport->open(spec, context);
}

}  // namespace vx
