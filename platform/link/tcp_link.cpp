/*
 * Looks up a host and port, tries the addresses found in turn until one connects, and hands that
 * socket to a StreamLinkPort, which reads and writes through the one descriptor.
 */
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/link/link_transports.h"
#include "platform/link/stream_link.h"
#include "platform/system/exit.h"

namespace vx {

// The caller owns the returned list and must release it with freeaddrinfo; a failed lookup throws
// instead.
addrinfo* resolveTcp(const std::string& host, const std::string& port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0)
    throw HostError("VORLIX_LINK: cannot resolve " + host + ":" + port + ": " + gai_strerror(rc));
  return res;
}

void noDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

ScopedFd connectTcp(const std::string& host, const std::string& port, const std::string& what) {
  addrinfo* res = resolveTcp(host, port, false);
  ScopedFd fd;
  int err = 0;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd.reset(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.valid()) {  // why, if no other address does better
      err = errno;
      continue;
    }
    // The socket still blocks here, so connect waits for its outcome; StreamLinkPort makes it
    // non-blocking later.
    if (connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) break;
    err = errno;
    fd.reset();
  }
  freeaddrinfo(res);
  if (!fd.valid()) {
    // Closing the socket and freeing the list may change errno, so the last failure's code is put
    // back for the message.
    errno = err;
    throw HostError(linkSystemError("cannot connect to " + what));
  }
  noDelay(fd.get());
  return fd;
}

std::unique_ptr<LinkPort> openTcpLink(const std::string& host, const std::string& port) {
  const std::string what = "tcp:" + host + ":" + port;
  return std::make_unique<StreamLinkPort>(connectTcp(host, port, what), ScopedFd(), what);
}

}  // namespace vx
