/*
 * Connects to a Unix-domain stream socket by its path and gives the descriptor to a
 * StreamLinkPort, which uses it in both directions.
 */
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "platform/link/link_transports.h"
#include "platform/link/stream_link.h"
#include "platform/system/exit.h"

namespace vx {

sockaddr_un unixAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too: with Linux's 108-byte sun_path, a path of 107 bytes passes
  // and one of 108 throws.
  if (path.size() >= sizeof addr.sun_path) throw HostError("VORLIX_LINK: unix path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

std::unique_ptr<LinkPort> openUnixLink(const std::string& path) {
  sockaddr_un addr = unixAddress(path);
  ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw HostError(linkSystemError("cannot connect to unix:" + path));
  return std::make_unique<StreamLinkPort>(std::move(fd), ScopedFd(), "unix:" + path);
}

}  // namespace vx
