#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/link/link_transports.h"
#include "platform/link/stream_link.h"
#include "platform/system/exit.h"
#include "platform/system/signals.h"

namespace vx {

namespace {

// A program whose standard input and output are the link. A reset pulse (1, then 0 on the
// reset register) ends it and starts it again.
class ExecLink {
 public:
  explicit ExecLink(std::string command) : command_(std::move(command)) {}
  ~ExecLink() { stop(); }

  // Starts the program; returns the server's end of the socket pair it talks through.
  ScopedFd start() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      throw HostError(linkSystemError("socketpair"));
    ScopedFd ours(sv[0]), theirs(sv[1]);
    pid_t pid = fork();
    if (pid < 0) throw HostError(linkSystemError("fork"));
    if (pid == 0) {
      // Its own process group, so that Ctrl-C at the terminal reaches only the server.
      setpgid(0, 0);
      signal(SIGPIPE, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      dup2(theirs.get(), 0);
      dup2(theirs.get(), 1);
      execl("/bin/sh", "sh", "-c", command_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Set on both sides: the group exists once start returns, so that a reset that comes at
    // once reaches the whole of it (the child may not have run yet).
    setpgid(pid, pid);
    pid_ = pid;
    signals::setLinkProgram(pid);
    return ours;
  }

  // When the program has ended by itself (waiting up to waitMs for it) and the shell could
  // not start it (exit status 126 or 127): a message that says so; else empty.
  std::string startFailure(int waitMs) {
    for (int waited = 0; pid_ > 0; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (!WIFEXITED(status)) return "";
        int code = WEXITSTATUS(status);
        if (code == 127)
          return "the link program could not be started: the shell found no program for '" +
                 command_ + "' (VORLIX_LINK=exec:COMMAND; is it on the PATH?)";
        if (code == 126)
          return "the link program could not be started: '" + command_ +
                 "' is not an executable program (VORLIX_LINK=exec:COMMAND)";
        return "";
      }
      if (waited >= waitMs) break;
      usleep(10000);
    }
    return "";
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);  // the whole process group: a shell and what it started
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ended();
        return;
      }
      usleep(10000);
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    ended();
  }

  bool running() const { return pid_ > 0; }

 private:
  void ended() {
    signals::setLinkProgram(0);
    pid_ = -1;
  }

  std::string command_;
  pid_t pid_ = -1;
};

class ExecLinkPort : public StreamLinkPort {
 public:
  ExecLinkPort(std::unique_ptr<ExecLink> exec, ScopedFd fd, std::string what)
      : StreamLinkPort(std::move(fd), ScopedFd(), std::move(what)), exec_(std::move(exec)) {
    whyClosed = [this] { return exec_->startFailure(200); };
    onReset = [this](uint8_t v) {
      if (v & 1) {
        // A program that could not be started is not started again.
        if (std::string why = exec_->startFailure(0); !why.empty()) throw HostError(why);
        exec_->stop();
        replaceDescriptors(ScopedFd(), ScopedFd());
      } else if (!exec_->running()) {
        replaceDescriptors(exec_->start(), ScopedFd());
      }
    };
  }
  ~ExecLinkPort() override {
    try {
      flush();
    } catch (...) {
    }
    // The program sees end-of-file and may end by itself.
    replaceDescriptors(ScopedFd(), ScopedFd());
    exec_.reset();
  }

 private:
  std::unique_ptr<ExecLink> exec_;
};

}  // namespace

std::unique_ptr<LinkPort> openExecLink(const std::string& command) {
  auto exec = std::make_unique<ExecLink>(command);
  ScopedFd fd = exec->start();
  return std::make_unique<ExecLinkPort>(std::move(exec), std::move(fd), "to '" + command + "'");
}

}  // namespace vx
