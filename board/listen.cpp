#include "listen.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vxboard {

namespace {
// Reads errno, so it must run before a close() that could overwrite it.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The addresses of "HOST:PORT" (HOST may be [v6]; empty with `passive`: every address), to
// listen on or to connect to; null with `error` set when there are none.
addrinfo* resolve(const std::string& scheme, const std::string& spec, bool passive,
                  std::string& error) {
  size_t colon = spec.rfind(':');
  if (colon == std::string::npos) {
    error = scheme + ": needs HOST:PORT";
    return nullptr;
  }
  std::string host = spec.substr(0, colon), port = spec.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.empty() && passive ? nullptr : host.c_str(), port.c_str(), &hints,
                             &found);
      rc != 0) {
    error = scheme + ":" + spec + ": " + gai_strerror(rc);
    return nullptr;
  }
  return found;
}

// A Unix-domain socket's address for `path`; false with `error` set when it cannot hold it.
bool unixAddress(const std::string& path, sockaddr_un& addr, std::string& error) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    error = "unix:" + path + ": bad socket path";
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Replies are small and must not wait.
void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int acceptAndClose(int listener, std::string& error) {
  int fd;
  do {
    fd = ::accept(listener, nullptr, nullptr);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) error = systemError("accept");
  ::close(listener);
  return fd;
}

int listenTcp(const std::string& scheme, const std::string& spec, std::string& error,
              void (*announce)(const std::string&)) {
  addrinfo* found = resolve(scheme, spec, true, error);
  if (!found) return -1;
  int listener = -1;
  for (addrinfo* a = found; a && listener < 0; a = a->ai_next) {
    listener = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (listener < 0) continue;
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener, a->ai_addr, a->ai_addrlen) != 0 || ::listen(listener, 1) != 0) {
      error = systemError(scheme + ":" + spec);
      ::close(listener);
      listener = -1;
    }
  }
  ::freeaddrinfo(found);
  if (listener < 0) return -1;

  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
  char name[NI_MAXHOST], service[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, name, sizeof name, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0)
    announce(scheme + ":" + name + ":" + service);

  int fd = acceptAndClose(listener, error);
  if (fd >= 0) noDelay(fd);
  return fd;
}

int listenUnix(const std::string& path, std::string& error, void (*announce)(const std::string&)) {
  sockaddr_un addr;
  if (!unixAddress(path, addr, error)) return -1;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    error = systemError("socket");
    return -1;
  }
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0) {
    error = systemError("unix:" + path);
    ::close(listener);
    return -1;
  }
  announce("unix:" + path);
  int fd = acceptAndClose(listener, error);
  ::unlink(path.c_str());
  return fd;
}
}  // namespace

int acceptOne(const std::string& address, std::string& error,
              void (*announce)(const std::string&)) {
  if (address.rfind("tcp:", 0) == 0) return listenTcp("tcp", address.substr(4), error, announce);
  if (address.rfind("linkops:", 0) == 0)
    return listenTcp("linkops", address.substr(8), error, announce);
  if (address.rfind("unix:", 0) == 0) return listenUnix(address.substr(5), error, announce);
  error = "unknown address " + address;
  return -1;
}

int connectTo(const std::string& address, std::string& error) {
  if (address.rfind("tcp:", 0) == 0) {
    addrinfo* found = resolve("tcp", address.substr(4), false, error);
    if (!found) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
      fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        error = systemError(address);
        ::close(fd);
        fd = -1;
      }
    }
    ::freeaddrinfo(found);
    if (fd >= 0) noDelay(fd);
    return fd;
  }
  if (address.rfind("unix:", 0) == 0) {
    sockaddr_un addr;
    if (!unixAddress(address.substr(5), addr, error)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      error = systemError(address);
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  }
  if (!address.empty() && address[0] == '/') {
    int fd = ::open(address.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      error = systemError(address);
      return -1;
    }
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {  // a serial line: raw 8-bit bytes
      ::cfmakeraw(&t);
      ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
  }
  error = "unknown address " + address;
  return -1;
}

}  // namespace vxboard
