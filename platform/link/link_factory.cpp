/*
 * Turns the VORLIX_LINK text into a LinkSpec and, in a separate step, a LinkSpec into an open
 * port. The prefix of the text decides the kind, and the parser fills the fields which that kind
 * needs. openLink then picks the transport by kind and hands it those fields. A malformed value
 * ends in a HostError that quotes it and says what was expected.
 */
#include "platform/link/link_factory.h"

#include <errno.h>

#include <cstring>

#include "platform/link/link_transports.h"
#include "platform/link/linkops_link.h"
#include "platform/system/exit.h"

namespace vx {

namespace {

[[noreturn]] void bad(const std::string& value, const std::string& why) {
  throw HostError("bad VORLIX_LINK value '" + value + "': " + why);
}

// Digits only, so a sign or a space is refused, and at most six of them, which keeps stoi within
// int. On failure out is left as it was.
bool parseFd(const std::string& s, int& out) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 6)
    return false;
  out = std::stoi(s);
  return true;
}

}  // namespace

LinkSpec parseLinkSpec(const std::string& value) {
  LinkSpec spec;
  auto rest = [&](size_t n) { return value.substr(n); };
  if (value.empty() || value == "b004") {
    spec.kind = LinkSpec::kB004;
  } else if (value.rfind("tcp:", 0) == 0) {
    std::string hp = rest(4);
    // The last colon splits host from port, so an IPv6 host may hold colons itself: tcp:[::1]:5000
    // gives "[::1]" and "5000", and the brackets are then dropped.
    size_t colon = hp.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == hp.size())
      bad(value, "expected tcp:HOST:PORT");
    spec.kind = LinkSpec::kTcp;
    spec.host = hp.substr(0, colon);
    if (spec.host.size() > 2 && spec.host.front() == '[' && spec.host.back() == ']')
      spec.host = spec.host.substr(1, spec.host.size() - 2);
    // The digit and length tests run before stoi, which would throw its own exception on letters
    // or a huge number; 99999 passes them and fails the range test.
    spec.port = hp.substr(colon + 1);
    // A port is a number from 1 to 65535; the resolver would take others for a service
    // name or wrap them round.
    if (spec.port.find_first_not_of("0123456789") != std::string::npos || spec.port.size() > 5 ||
        std::stoi(spec.port) < 1 || std::stoi(spec.port) > 65535)
      bad(value, "the port must be a number from 1 to 65535");
  } else if (value.rfind("unix:", 0) == 0) {
    spec.kind = LinkSpec::kUnix;
    spec.path = rest(5);
    if (spec.path.empty()) bad(value, "expected unix:PATH");
  } else if (value.rfind("fd:", 0) == 0) {
    spec.kind = LinkSpec::kFd;
    std::string fds = rest(3);
    size_t comma = fds.find(',');
    bool ok = comma == std::string::npos ? parseFd(fds, spec.fdIn)
                                         : parseFd(fds.substr(0, comma), spec.fdIn) &&
                                               parseFd(fds.substr(comma + 1), spec.fdOut);
    if (!ok) bad(value, "expected fd:N or fd:R,W");
    // parseFd never yields a negative number, so a negative fdOut means that no second one was
    // given: fd:7 uses 7 both ways.
    if (spec.fdOut < 0) spec.fdOut = spec.fdIn;
  } else if (value.rfind("exec:", 0) == 0) {
    spec.kind = LinkSpec::kExec;
    spec.command = rest(5);
    if (spec.command.empty()) bad(value, "expected exec:COMMAND");
  } else if (value.rfind("fifo:", 0) == 0) {
    std::string ps = rest(5);
    // The first comma splits, so only the output path may contain one: fifo:a,b,c gives "a" and
    // "b,c".
    size_t comma = ps.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == ps.size())
      bad(value, "expected fifo:IN,OUT");
    spec.kind = LinkSpec::kFifo;
    spec.path = ps.substr(0, comma);
    spec.path2 = ps.substr(comma + 1);
  } else if (value.rfind("linkops:", 0) == 0) {
    std::string why;
    auto address = parseLinkopsAddress(rest(8), why);
    if (!address) bad(value, why);
    spec.kind = LinkSpec::kLinkops;
    spec.host = address->host;
    spec.port = address->port;
    spec.resource = address->resource;
  } else if (value[0] == '/') {
    spec.kind = LinkSpec::kDevice;
    spec.path = value;
  } else {
    bad(value,
        "expected b004, tcp:HOST:PORT, unix:PATH, fd:N, fd:R,W, exec:COMMAND, "
        "fifo:IN,OUT, linkops:HOST[:PORT][/RESOURCE] or a device path");
  }
  return spec;
}

std::string linkSystemError(const std::string& what) {
  // errno is read only here, so nothing that may change it can come between the failed call and
  // this one.
  return "VORLIX_LINK: " + what + ": " + std::strerror(errno);
}

std::unique_ptr<LinkPort> openLink(const LinkSpec& spec, uint16_t dataLink, uint16_t systemServices,
                                   Console* console, std::function<ScopedFd()> reopenDevice) {
  switch (spec.kind) {
    case LinkSpec::kB004:
      return openB004Link(dataLink, systemServices);
    case LinkSpec::kTcp:
      return openTcpLink(spec.host, spec.port);
    case LinkSpec::kUnix:
      return openUnixLink(spec.path);
    case LinkSpec::kFd:
      return openFdLink(spec.fdIn, spec.fdOut);
    case LinkSpec::kExec:
      return openExecLink(spec.command);
    case LinkSpec::kFifo:
      return openFifoLink(spec.path, spec.path2);
    case LinkSpec::kLinkops:
      return std::make_unique<LinkopsLinkPort>(
          LinkopsAddress{spec.host, spec.port, spec.resource, spec.linkopsOpenTimeoutMs}, console);
    case LinkSpec::kDevice:
      // Of all the kinds only this one uses reopenDevice; when it is empty, openDeviceLink opens
      // spec.path again itself.
      return openDeviceLink(spec.path, std::move(reopenDevice));
  }
  throw HostError("VORLIX_LINK: unknown link");
}

}  // namespace vx
