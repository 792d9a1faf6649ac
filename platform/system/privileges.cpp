#include "platform/system/privileges.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/system/exit.h"

namespace vx::privileges {

namespace {

bool parseId(const std::string& text, unsigned long& id) {
  // At most ten digits, so stoul cannot overflow a 64-bit unsigned long; 4294967294 is the largest
  // id that passes.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  id = std::stoul(text);
  return id < 0xFFFFFFFFul;  // (uid_t)-1 means "no change" to the kernel
}

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void failed(const std::string& what) {
  throw HostError("cannot give up root for the user who ran sudo (" + what +
                  "): " + std::strerror(errno) + "; VORLIX_KEEP_ROOT=1 keeps root");
}

// The opener's side: one descriptor (or the error of the open) for each byte asked.
[[noreturn]] void serveOpens(int sock, const std::string& path) {
  for (;;) {
    char ask;
    ssize_t n = ::read(sock, &ask, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(0);  // the server has gone
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    // The error number goes out even when it is 0: the reply then has ordinary data to carry the
    // descriptor, and askOpener can check its size.
    iovec data{&error, sizeof error};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    if (fd >= 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    // The message holds its own reference to the open device, so this closes only the child's
    // copy; without it each request would use up one more descriptor.
    if (fd >= 0) ::close(fd);
  }
}

ScopedFd askOpener(int sock) {
  char ask = 1;
  if (::send(sock, &ask, 1, MSG_NOSIGNAL) != 1) return ScopedFd();
  int error = 0;
  iovec data{&error, sizeof error};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &data;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  // SOCK_SEQPACKET keeps message boundaries, so a reply comes whole or not at all; 0 bytes means
  // that the opener has gone, reported as EPIPE.
  if (n != static_cast<ssize_t>(sizeof error)) {
    errno = n < 0 ? errno : EPIPE;
    return ScopedFd();
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      return ScopedFd(fd);
    }
  }
  // No descriptor came: errno becomes the opener's own error, such as EACCES, or EIO if it
  // reported none.
  errno = error != 0 ? error : EIO;
  return ScopedFd();
}

}  // namespace

std::optional<SudoUser> userToBecome(const std::string& keepRoot, const std::string& sudoUid,
                                     const std::string& sudoGid) {
  if (!keepRoot.empty() && keepRoot != "0" && keepRoot != "1")
    throw HostError("bad VORLIX_KEEP_ROOT value '" + keepRoot +
                    "': expected 1 (keep root) or 0 (give it up once the link is open)");
  // With just one of the two ids empty the code goes on, and parseId refuses the empty one.
  if (::geteuid() != 0 || keepRoot == "1" || (sudoUid.empty() && sudoGid.empty()))
    return std::nullopt;
  unsigned long uid = 0, gid = 0;
  if (!parseId(sudoUid, uid)) throw HostError("bad SUDO_UID value '" + sudoUid + "'");
  if (!parseId(sudoGid, gid)) throw HostError("bad SUDO_GID value '" + sudoGid + "'");
  if (uid == 0) return std::nullopt;  // root ran sudo: there is no one else to become
  return SudoUser{static_cast<uid_t>(uid), static_cast<gid_t>(gid)};
}

std::function<ScopedFd()> startOpener(const std::string& path) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
    throw HostError(std::string("cannot start the link's opener: ") + std::strerror(errno));
  pid_t pid = ::fork();
  if (pid < 0)
    throw HostError(std::string("cannot start the link's opener: ") + std::strerror(errno));
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // It ends with the server, not with the keys that stop the server.
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, SIG_IGN);
    // Nothing of the server's stays open in it but its end of the socket, as descriptor 0.
    if (!keepOnlyAsInput(sv[1])) ::_exit(1);
    serveOpens(0, path);
  }
  ::close(sv[1]);
  // When the server no longer needs it (a link that turned out to be a tty needs none, and at
  // the end), its socket closes, it ends at once and is reaped, so that it stays no zombie.
  struct Opener {
    Opener(int fd, pid_t p) : sock(fd), pid(p) {}
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;
    ScopedFd sock;
    pid_t pid;
    ~Opener() {
      sock.reset();
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  };
  auto opener = std::make_shared<Opener>(sv[0], pid);
  return [opener] { return askOpener(opener->sock.get()); };
}

void become(const SudoUser& user) {
  const passwd* pw = ::getpwuid(user.uid);
  // A uid without a passwd entry gets its gid as the sole supplementary group, so that none of
  // root's groups remain. The user id changes last, since the group calls need root.
  if (pw ? ::initgroups(pw->pw_name, user.gid) != 0 : ::setgroups(1, &user.gid) != 0)
    failed("supplementary groups");
  if (::setresgid(user.gid, user.gid, user.gid) != 0) failed("group " + std::to_string(user.gid));
  if (::setresuid(user.uid, user.uid, user.uid) != 0) failed("user " + std::to_string(user.uid));
  // For good: root cannot be had back.
  if (::setuid(0) == 0) {
    // The setuid succeeded and left no error, so failed() is given one to report.
    errno = EPERM;
    failed("root could be had back");
  }
}

}  // namespace vx::privileges
