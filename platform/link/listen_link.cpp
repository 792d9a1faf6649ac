#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/link/link_transports.h"
#include "platform/link/stream_link.h"
#include "platform/system/exit.h"
#include "platform/system/stop.h"
#include "platform/system/wait.h"
#include "platform/terminal/console.h"

namespace vx {

namespace {

// A link on a listening socket: the server waits for a board or an emulator to connect,
// serves it, and when it hangs up takes the next that connects.
class ListenLinkPort : public StreamLinkPort {
 public:
  ListenLinkPort(ScopedFd listener, std::string name, bool tcp, std::string socketPath,
                 Console* console)
      : StreamLinkPort(ScopedFd(), ScopedFd(), std::move(name)),
        listener_(std::move(listener)),
        socketPath_(std::move(socketPath)),
        console_(console) {
    callerReady = listener_.get();
    takeCaller = [this, tcp] {
      ScopedFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (fd.valid() && tcp) noDelay(fd.get());
      return fd;
    };
    peerGone = [this](const std::string& how) {
      tell("the link " + what() + " " + how + "; waiting for the next board to connect");
    };
  }
  ~ListenLinkPort() override {
    if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
  }

  // The first caller: the open waits for it as long as it takes, or until the server is
  // stopped.
  void waitForFirst() {
    tell("waiting for a board to connect on " + what());
    waitForFirstCaller([this] {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
        throw HostError(linkSystemError("cannot accept on " + what()));
    });
  }

 private:
  void tell(const std::string& line) {
    if (console_) console_->writeError("link: " + line + "\n");
  }

  ScopedFd listener_;
  std::string socketPath_;  // a Unix-domain socket's name, removed when the link goes
  Console* console_;
};

}  // namespace

std::unique_ptr<LinkPort> openTcpListenLink(const std::string& host, const std::string& port,
                                            Console* console) {
  addrinfo* found = resolveTcp(host, port, true);
  ScopedFd listener;
  int err = 0;
  for (addrinfo* a = found; a && !listener.valid(); a = a->ai_next) {
    listener.reset(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!listener.valid()) {
      err = errno;
      continue;
    }
    int one = 1;  // a server started again at once may listen where the last one did
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener.get(), a->ai_addr, a->ai_addrlen) != 0 || listen(listener.get(), 1) != 0) {
      err = errno;
      listener.reset();
    }
  }
  freeaddrinfo(found);
  const std::string asked = "tcp-listen:" + host + ":" + port;
  if (!listener.valid()) {
    errno = err;
    throw HostError(linkSystemError("cannot listen on " + asked));
  }
  setNonBlocking(listener.get());
  // The port really listened on (port 0 asks the system for a free one).
  std::string what = asked;
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  char name[NI_MAXHOST], service[NI_MAXSERV];
  if (getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &len) == 0 &&
      getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, name, sizeof name, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0)
    what = std::string("tcp:") + name + ":" + service;
  auto link = std::make_unique<ListenLinkPort>(std::move(listener), what, true, "", console);
  link->waitForFirst();
  return link;
}

std::unique_ptr<LinkPort> openUnixListenLink(const std::string& path, Console* console) {
  sockaddr_un addr = unixAddress(path);
  // A socket left by a server that ended without removing it is taken over; any other file
  // of that name is left alone (the bind then fails).
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  ScopedFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid() ||
      bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw HostError(linkSystemError("cannot listen on unix-listen:" + path));
  if (listen(listener.get(), 1) != 0) {
    const int err = errno;
    unlink(path.c_str());
    errno = err;
    throw HostError(linkSystemError("cannot listen on unix-listen:" + path));
  }
  setNonBlocking(listener.get());
  auto link =
      std::make_unique<ListenLinkPort>(std::move(listener), "unix:" + path, false, path, console);
  link->waitForFirst();
  return link;
}

}  // namespace vx
