/*
 * Makes a stream link of one or two descriptors that the process already holds open.
 */
#include <fcntl.h>

#include "platform/link/link_transports.h"
#include "platform/link/stream_link.h"
#include "platform/system/exit.h"

namespace vx {

std::unique_ptr<LinkPort> openFdLink(int inFd, int outFd) {
  for (int fd : {inFd, outFd})
    if (fcntl(fd, F_GETFD) < 0)
      throw HostError("VORLIX_LINK: descriptor " + std::to_string(fd) + " is not open");
  // For fd:5,5 a second ScopedFd on 5 would give one descriptor two owners.
  bool same = outFd == inFd;
  return std::make_unique<StreamLinkPort>(
      ScopedFd(inFd), same ? ScopedFd() : ScopedFd(outFd),
      "fd:" + std::to_string(inFd) + (same ? "" : "," + std::to_string(outFd)));
}

}  // namespace vx
