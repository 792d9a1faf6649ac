#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "platform/link/link_transports.h"
#include "platform/link/stream_link.h"
#include "platform/system/exit.h"
#include "platform/terminal/console.h"

namespace vx {

namespace {

// A pseudo-terminal for an emulator's serial link: the server holds the master side, and its
// own descriptor of the other side, so that an emulator that closes the device and opens it
// again finds it where it was, and the link does not end when it goes.
class PtyLinkPort : public StreamLinkPort {
 public:
  PtyLinkPort(ScopedFd master, ScopedFd held, std::string path)
      : StreamLinkPort(std::move(master), ScopedFd(), std::move(path)), held_(std::move(held)) {}

 private:
  ScopedFd held_;
};

}  // namespace

std::unique_ptr<LinkPort> openPtyLink(Console* console) {
  ScopedFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0)
    throw HostError(linkSystemError("cannot make a pseudo-terminal"));
  char name[128];
  if (ptsname_r(master.get(), name, sizeof name) != 0)
    throw HostError(linkSystemError("cannot name the pseudo-terminal"));
  ScopedFd held(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!held.valid()) throw HostError(linkSystemError(std::string("cannot open ") + name));
  // Raw 8-bit bytes both ways: no echo, no line editing, no translation, no flow control.
  termios t{};
  if (tcgetattr(held.get(), &t) != 0)
    throw HostError(linkSystemError(std::string("cannot set up ") + name));
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(held.get(), TCSANOW, &t) != 0)
    throw HostError(linkSystemError(std::string("cannot set up ") + name));
  if (console) console->writeError(std::string("link: ") + name + "\n");
  return std::make_unique<PtyLinkPort>(std::move(master), std::move(held), name);
}

}  // namespace vx
