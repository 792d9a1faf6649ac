#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/link/link_transports.h"
#include "platform/link/stream_link.h"
#include "platform/system/exit.h"

namespace vx {

ScopedFd connectTcp(const std::string& host, const std::string& port, const std::string& what) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0)
    throw HostError("VORLIX_LINK: cannot resolve " + host + ":" + port + ": " + gai_strerror(rc));
  ScopedFd fd;
  int err = 0;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd.reset(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.valid()) {  // why, if no other address does better
      err = errno;
      continue;
    }
    if (connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) break;
    err = errno;
    fd.reset();
  }
  freeaddrinfo(res);
  if (!fd.valid()) {
    errno = err;
    throw HostError(linkSystemError("cannot connect to " + what));
  }
  int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::unique_ptr<LinkPort> openTcpLink(const std::string& host, const std::string& port) {
  const std::string what = "tcp:" + host + ":" + port;
  return std::make_unique<StreamLinkPort>(connectTcp(host, port, what), ScopedFd(), what);
}

}  // namespace vx
