#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include "platform/link/link_transports.h"
#include "platform/link/stream_link.h"
#include "platform/system/exit.h"
#include "platform/system/stop.h"
#include "platform/system/wait.h"
#include "platform/terminal/console.h"

namespace vx {

namespace {

// Whether someone has the pseudo-terminal's device open: while nobody has, its master side
// shows a hang-up.
bool opened(int master) {
  pollfd p{master, POLLIN, 0};
  return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

// Reads every event that waits on a non-blocking inotify descriptor.
void drainEvents(int fd) {
  char buf[4096];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

// A pseudo-terminal for an emulator's serial link. The server holds the master side, so the
// device stays while emulators open and close it; an inotify watch on the device wakes the
// server when one opens it. When the one it serves closes it, the bytes it left unread are
// dropped, and the next that opens it is served as a link that its peers call is.
class PtyLinkPort : public StreamLinkPort {
 public:
  PtyLinkPort(ScopedFd master, ScopedFd opens, std::string path, Console* console)
      : StreamLinkPort(ScopedFd(), ScopedFd(), path),
        master_(std::move(master)),
        opens_(std::move(opens)),
        console_(console) {
    callerReady = opens_.get();
    takeCaller = [this] {
      drainEvents(opens_.get());
      if (!opened(master_.get())) return ScopedFd();
      return ScopedFd(::fcntl(master_.get(), F_DUPFD_CLOEXEC, 0));
    };
    peerGone = [this](const std::string& how) {
      dropUnread();
      if (console_)
        console_->writeError("link: the link " + what() + " " + how +
                             "; waiting for the next board to open it\n");
    };
  }

  // The first that opens the device: the open waits for it as long as it takes, or until the
  // server is stopped.
  void waitForFirst() { waitForFirstCaller(); }

 private:
  // What the server sent that the one who closed the device did not read would wait in it
  // for the next: the server opens the device itself for a moment to drop it.
  void dropUnread() {
    int fd = ::open(what().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::tcflush(fd, TCIFLUSH);
      ::close(fd);
    }
    drainEvents(opens_.get());
  }

  ScopedFd master_;
  ScopedFd opens_;  // inotify: the device was opened
  Console* console_;
};

}  // namespace

std::unique_ptr<LinkPort> openPtyLink(Console* console) {
  ScopedFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0)
    throw HostError(linkSystemError("cannot make a pseudo-terminal"));
  char name[128];
  if (ptsname_r(master.get(), name, sizeof name) != 0)
    throw HostError(linkSystemError("cannot name the pseudo-terminal"));
  // Raw 8-bit bytes both ways: no echo, no line editing, no translation, no flow control. The
  // settings stay with the device while the server holds its master side.
  {
    ScopedFd slave(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.valid()) throw HostError(linkSystemError(std::string("cannot open ") + name));
    termios t{};
    if (tcgetattr(slave.get(), &t) != 0)
      throw HostError(linkSystemError(std::string("cannot set up ") + name));
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(slave.get(), TCSANOW, &t) != 0)
      throw HostError(linkSystemError(std::string("cannot set up ") + name));
  }
  ScopedFd opens(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!opens.valid() || inotify_add_watch(opens.get(), name, IN_OPEN) < 0)
    throw HostError(linkSystemError(std::string("cannot watch ") + name));
  if (console) console->writeError(std::string("link: ") + name + "\n");
  auto link = std::make_unique<PtyLinkPort>(std::move(master), std::move(opens), name, console);
  link->waitForFirst();
  return link;
}

}  // namespace vx
