#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/link/link_transports.h"
#include "platform/link/stream_link.h"
#include "platform/system/exit.h"

namespace vx {

namespace {
// A link driver's reset request.
constexpr unsigned long kLinkResetIoctl = 0x0001;
}  // namespace

std::unique_ptr<LinkPort> openDeviceLink(const std::string& path) {
  ScopedFd owned(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!owned.valid()) throw HostError(linkSystemError("cannot open " + path));
  int fd = owned.get();
  auto port = std::make_unique<StreamLinkPort>(std::move(owned), ScopedFd(), path);
  termios t{};
  if (isatty(fd) && tcgetattr(fd, &t) == 0) {
    // A USB or serial link adapter: raw 8-bit bytes, no flow control.
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tcsetattr(fd, TCSANOW, &t);
  } else {
    // A link driver's device: its reset request gives the reset pulse.
    port->onReset = [fd](uint8_t v) {
      if (v & 1) ioctl(fd, kLinkResetIoctl);
    };
  }
  return port;
}

}  // namespace vx
