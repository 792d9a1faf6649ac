/*
 * Turns the text of a link setting into a LinkSpec and opens the link it describes. parseLinkSpec
 * checks only the form and opens nothing; openLink then obtains I/O ports or descriptors and wraps
 * them in a LinkPort, which is a StreamLinkPort for the kinds that are byte streams. An exec: link
 * also has a child process, which its port stops and restarts through the onReset hook. Errors in
 * either step leave as HostError.
 */
#include "platform/link_factory.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/b004_link.h"
#include "platform/exit.h"
#include "platform/stream_link.h"

namespace vx {

namespace {

[[noreturn]] void bad(const std::string& value, const std::string& why) {
  throw HostError("bad VORLIX_LINK value '" + value + "': " + why);
}

// Takes digits only, at most six, so that stoi cannot overflow: "12" gives 12, while "-1" and
// "1234567" are refused. On failure out keeps its value.
bool parseFd(const std::string& s, int& out) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 6)
    return false;
  out = std::stoi(s);
  return true;
}

// Reads errno, so it has to run before another call can overwrite the code of the failure.
std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Tries the resolver's addresses in their order, IPv4 and IPv6 alike, and returns the first that
// connects. The caller owns the descriptor.
int connectTcp(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0)
    throw HostError("VORLIX_LINK: cannot resolve " + host + ":" + port + ": " + gai_strerror(rc));
  int fd = -1;
  int err = 0;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    // close and freeaddrinfo may change errno, so the reason is kept here and put back for
    // sysError.
    err = errno;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) {
    errno = err;
    throw HostError(sysError("VORLIX_LINK: cannot connect to tcp:" + host + ":" + port));
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int connectUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy below takes size() + 1 bytes, so a path that exactly fills sun_path is refused as
  // well.
  if (path.size() >= sizeof addr.sun_path) throw HostError("VORLIX_LINK: unix path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw HostError(sysError("VORLIX_LINK: cannot connect to unix:" + path));
  return fd;
}

// A program whose standard input and output are the link. A reset pulse (1, then 0 on the
// reset register) ends it and starts it again.
class ExecLink {
 public:
  explicit ExecLink(std::string command) : command_(std::move(command)) {}
  ~ExecLink() { stop(); }

  // Both parameters receive the same descriptor, the parent's end of a two-way socket pair. It
  // belongs to the caller; ExecLink keeps only the process id.
  void start(int& inFd, int& outFd) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      throw HostError(sysError("VORLIX_LINK: socketpair"));
    pid_t pid = fork();
    if (pid < 0) throw HostError(sysError("VORLIX_LINK: fork"));
    if (pid == 0) {
      // Its own process group, so that Ctrl-C at the terminal reaches only the server.
      setpgid(0, 0);
      // Ignored signals stay ignored across an exec, so the program would otherwise inherit
      // whatever the server ignores.
      signal(SIGPIPE, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      // The copies made by dup2 lack close-on-exec, so 0 and 1 survive the exec while the pair's
      // own descriptors close.
      dup2(sv[1], 0);
      dup2(sv[1], 1);
      execl("/bin/sh", "sh", "-c", command_.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from
      // the parent, which must not run or be written twice.
      _exit(127);
    }
    // If the parent kept this end open, it would not read end-of-file when the program exits.
    close(sv[1]);
    pid_ = pid;
    inFd = outFd = sv[0];
  }

  // Waits up to about a second (100 times 10 ms) for the program to end after SIGTERM, then kills
  // it; both ways reap it, so no zombie stays. With pid_ back at -1 a second call does nothing.
  void stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);  // the whole process group: a shell and what it started
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      usleep(10000);
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Tells that a program was started and not yet stopped here; one that ended by itself still
  // counts until stop() reaps it.
  bool running() const { return pid_ > 0; }

 private:
  std::string command_;
  pid_t pid_ = -1;
};

class ExecLinkPort : public StreamLinkPort {
 public:
  ExecLinkPort(std::unique_ptr<ExecLink> exec, int fd, std::string what)
      : StreamLinkPort(fd, fd, std::move(what)), exec_(std::move(exec)) {
    // Writing 1 stops the program and drops the descriptors, and the 0 after it starts a new one.
    // A 0 without a 1 before it finds the program running and changes nothing.
    onReset = [this](uint8_t v) {
      if (v & 1) {
        exec_->stop();
        replaceDescriptors(-1, -1);
      } else if (!exec_->running()) {
        int in = -1, out = -1;
        exec_->start(in, out);
        replaceDescriptors(in, out);
      }
    };
  }
  // The order lets the program receive the last gathered bytes and then end-of-file before
  // exec_.reset() sends it SIGTERM. A flush to a program that has gone may throw, which must not
  // leave a destructor.
  ~ExecLinkPort() override {
    try {
      flush();
    } catch (...) {
    }
    replaceDescriptors(-1, -1);  // the program sees end-of-file and may end by itself
    exec_.reset();
  }

 private:
  std::unique_ptr<ExecLink> exec_;
};

// A link driver's reset request.
constexpr unsigned long kLinkResetIoctl = 0x0001;

}  // namespace

LinkSpec parseLinkSpec(const std::string& value) {
  LinkSpec spec;
  auto rest = [&](size_t n) { return value.substr(n); };
  if (value.empty() || value == "b004") {
    spec.kind = LinkSpec::kB004;
  } else if (value.rfind("tcp:", 0) == 0) {
    std::string hp = rest(4);
    // The last colon divides, because an IPv6 address has colons of its own: "[::1]:5000" gives
    // port "5000" and, once the brackets are cut, host "::1".
    size_t colon = hp.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == hp.size())
      bad(value, "expected tcp:HOST:PORT");
    spec.kind = LinkSpec::kTcp;
    spec.host = hp.substr(0, colon);
    if (spec.host.size() > 2 && spec.host.front() == '[' && spec.host.back() == ']')
      spec.host = spec.host.substr(1, spec.host.size() - 2);
    spec.port = hp.substr(colon + 1);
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
    // A single number serves both directions: fd:5 reads and writes descriptor 5.
    if (spec.fdOut < 0) spec.fdOut = spec.fdIn;
  } else if (value.rfind("exec:", 0) == 0) {
    spec.kind = LinkSpec::kExec;
    spec.command = rest(5);
    if (spec.command.empty()) bad(value, "expected exec:COMMAND");
  } else if (value.rfind("fifo:", 0) == 0) {
    std::string ps = rest(5);
    // The first comma divides, so only the output path may contain one: "fifo:/a,/b,c" gives "/a"
    // and "/b,c".
    size_t comma = ps.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == ps.size())
      bad(value, "expected fifo:IN,OUT");
    spec.kind = LinkSpec::kFifo;
    spec.path = ps.substr(0, comma);
    spec.path2 = ps.substr(comma + 1);
  } else if (value[0] == '/') {
    spec.kind = LinkSpec::kDevice;
    spec.path = value;
  } else {
    bad(value,
        "expected b004, tcp:HOST:PORT, unix:PATH, fd:N, fd:R,W, exec:COMMAND, "
        "fifo:IN,OUT or a device path");
  }
  return spec;
}

std::unique_ptr<LinkPort> openLink(const LinkSpec& spec, uint16_t dataLink,
                                   uint16_t systemServices) {
  switch (spec.kind) {
    case LinkSpec::kB004: {
      struct Owned : B004LinkPort {
        // Bases are constructed before members, so *p is used while p still holds the ports.
        // Moving the pointer afterwards leaves the ports object where it is.
        Owned(std::unique_ptr<IoPorts> p, uint16_t d, uint16_t s)
            : B004LinkPort(*p, d, s), ports(std::move(p)) {}
        std::unique_ptr<IoPorts> ports;
      };
      auto ports = openHostPorts(dataLink, systemServices);
      return std::make_unique<Owned>(std::move(ports), dataLink, systemServices);
    }
    case LinkSpec::kTcp: {
      int fd = connectTcp(spec.host, spec.port);
      return std::make_unique<StreamLinkPort>(fd, fd, "tcp:" + spec.host + ":" + spec.port);
    }
    case LinkSpec::kUnix: {
      int fd = connectUnix(spec.path);
      return std::make_unique<StreamLinkPort>(fd, fd, "unix:" + spec.path);
    }
    case LinkSpec::kFd: {
      for (int fd : {spec.fdIn, spec.fdOut})
        if (fcntl(fd, F_GETFD) < 0)
          throw HostError("VORLIX_LINK: descriptor " + std::to_string(fd) + " is not open");
      return std::make_unique<StreamLinkPort>(
          spec.fdIn, spec.fdOut,
          "fd:" + std::to_string(spec.fdIn) +
              (spec.fdOut != spec.fdIn ? "," + std::to_string(spec.fdOut) : ""));
    }
    case LinkSpec::kExec: {
      auto exec = std::make_unique<ExecLink>(spec.command);
      int in = -1, out = -1;
      exec->start(in, out);
      // in alone is enough, since start() sets both variables to the same descriptor.
      return std::make_unique<ExecLinkPort>(std::move(exec), in, "to '" + spec.command + "'");
    }
    case LinkSpec::kFifo: {
      // The input end opens at once; the output end waits for the peer to open its side.
      int in = open(spec.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (in < 0) throw HostError(sysError("VORLIX_LINK: cannot open FIFO " + spec.path));
      // This blocks until a reader comes. With the input end already open, a peer that first opens
      // its own output finds a reader and does not block in turn.
      int out = open(spec.path2.c_str(), O_WRONLY | O_CLOEXEC);
      if (out < 0) {
        close(in);
        throw HostError(sysError("VORLIX_LINK: cannot open FIFO " + spec.path2));
      }
      auto port = std::make_unique<StreamLinkPort>(in, out, "fifo:" + spec.path + "," + spec.path2);
      // The input was opened without waiting for a writer, so an early end-of-file must not count
      // as a closed link.
      port->eofNeedsData = true;
      return port;
    }
    case LinkSpec::kDevice: {
      // O_NOCTTY keeps a serial line from becoming the controlling terminal, and O_NONBLOCK keeps
      // the open from waiting for a carrier.
      int fd = open(spec.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) throw HostError(sysError("VORLIX_LINK: cannot open " + spec.path));
      auto port = std::make_unique<StreamLinkPort>(fd, fd, spec.path);
      termios t{};
      if (isatty(fd) && tcgetattr(fd, &t) == 0) {
        // A USB or serial link adapter: raw 8-bit bytes, no flow control.
        cfmakeraw(&t);
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
        // CLOCAL ignores the modem status lines, and CREAD enables the receiver.
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        tcsetattr(fd, TCSANOW, &t);
      } else {
        // A link driver's device: its reset request gives the reset pulse.
        port->onReset = [fd](uint8_t v) {
          // One request is the whole pulse, so the write that clears bit 0 sends nothing.
          if (v & 1) ioctl(fd, kLinkResetIoctl);
        };
      }
      return port;
    }
  }
  throw HostError("VORLIX_LINK: unknown link");
}

}  // namespace vx
