#include <fcntl.h>

#include <cerrno>

#include "platform/link/link_transports.h"
#include "platform/link/stream_link.h"
#include "platform/system/exit.h"
#include "platform/system/stop.h"

namespace vx {

std::unique_ptr<LinkPort> openFifoLink(const std::string& inPath, const std::string& outPath) {
  // The input end opens at once; the output end waits for the peer to open its side.
  ScopedFd in(open(inPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) throw HostError(linkSystemError("cannot open FIFO " + inPath));
  int outFd;
  do {
    outFd = open(outPath.c_str(), O_WRONLY | O_CLOEXEC);
    // A terminating signal ends the wait for the peer the way it ends the server's other
    // waits; any other signal leaves it waiting.
    if (outFd < 0 && errno == EINTR) stop::check();
  } while (outFd < 0 && errno == EINTR);
  ScopedFd out(outFd);
  if (!out.valid()) throw HostError(linkSystemError("cannot open FIFO " + outPath));
  auto port = std::make_unique<StreamLinkPort>(std::move(in), std::move(out),
                                               "fifo:" + inPath + "," + outPath);
  port->eofNeedsData = true;
  return port;
}

}  // namespace vx
