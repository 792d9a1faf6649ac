#pragma once
// The transputer behind a model of a link adapter: a program (the board simulator, or any
// command) run through /bin/sh with a socket as its standard input and output, its link. A
// reset ends it and starts it again; it ends by itself when its link closes.
//
// On the adapter's side of the socket: the board has sent a byte when the socket is readable,
// and has taken every byte sent when the socket's send queue is empty (a Unix socket counts
// bytes there until the peer has read them), as the adapter's one-byte registers would show.

#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vxmodel {

inline long long nowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

class BoardProcess {
 public:
  // Starts `command` (when it is empty: a board that takes bytes and says nothing).
  void start(const char* command) {
    std::string line = std::string("exec ") + (command && *command ? command : "cat >/dev/null");
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::unsetenv("LD_PRELOAD");  // the board is a program of its own
      ::dup2(sv[1], 0);
      ::dup2(sv[1], 1);
      ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(sv[1]);
    link_ = sv[0];
    pid_ = pid;
  }

  // Starts the command that the environment variable `name` holds; after a reset the one of
  // name_AFTER_RESET instead, when that is set.
  void startFrom(const std::string& name, bool afterReset) {
    const char* command = std::getenv(name.c_str());
    const char* again = std::getenv((name + "_AFTER_RESET").c_str());
    start(afterReset && again ? again : command);
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (link_ >= 0) ::close(link_);
    pid_ = link_ = -1;
  }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // A byte from the board is waiting.
  bool hasSent() const {
    if (link_ < 0) return false;
    pollfd p{link_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
  }
  // Takes the byte that waits (hasSent()); false when there was none.
  bool take(unsigned char& b) const { return ::recv(link_, &b, 1, MSG_DONTWAIT) == 1; }
  // The board has read every byte sent to it.
  bool tookAll() const {
    int queued = 0;
    return link_ >= 0 && ::ioctl(link_, SIOCOUTQ, &queued) == 0 && queued == 0;
  }
  // Sends one byte (lost when the board has gone).
  void give(unsigned char b) const {
    if (link_ < 0) return;
    [[maybe_unused]] ssize_t n = ::send(link_, &b, 1, MSG_NOSIGNAL);
  }

 private:
  pid_t pid_ = -1;
  int link_ = -1;
};

}  // namespace vxmodel
