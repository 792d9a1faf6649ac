#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/link/link_transports.h"
#include "platform/link/stream_link.h"
#include "platform/system/exit.h"
#include "platform/system/signals.h"

namespace vx {

namespace {

// A command that is one program and its words, with nothing for the shell to decide: the
// shell can be replaced by the program (exec), so that no shell stands between the two.
bool plainCommand(std::string_view command) {
  if (command.find_first_not_of(" ") == std::string_view::npos) return false;
  for (char c : command)
    if (!(std::isalnum(static_cast<unsigned char>(c)) ||
          std::string_view(" _./+,:@%-").find(c) != std::string_view::npos))
      return false;
  std::string_view first = command.substr(command.find_first_not_of(' '));
  first = first.substr(0, first.find(' '));
  return first != "exec";
}

// The guard of a link program's process group: a process in that group that waits until
// the server has gone, however it went (its pipe's other end is the server's alone; even
// SIGKILL closes it), and then kills the whole group, the program's own children with it.
// It takes no signal meant for the program.
[[noreturn]] void guardGroup(int serverGone, pid_t group) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_IGN);
  if (keepOnlyAsInput(serverGone)) {
    char c;
    for (;;) {
      ssize_t n = read(0, &c, 1);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      break;
    }
  }
  kill(-group, SIGKILL);
  _exit(0);
}

// A program whose standard input and output are the link. A reset pulse (1, then 0 on the
// reset register) ends it and starts it again.
class ExecLink {
 public:
  explicit ExecLink(std::string command) : command_(std::move(command)) {}
  ~ExecLink() { stop(); }

  // The server's ends of the two pipes the program talks through.
  struct Ends {
    ScopedFd in, out;
  };

  // Starts the program. Two pipes, not a socket pair: a round trip through pipes costs about
  // half (link_bench shows both beside the server's).
  Ends start() {
    int down[2], up[2];  // down: server to program; up: program to server
    if (pipe2(down, O_CLOEXEC) != 0) throw HostError(linkSystemError("pipe"));
    ScopedFd theirIn(down[0]), ourOut(down[1]);
    if (pipe2(up, O_CLOEXEC) != 0) throw HostError(linkSystemError("pipe"));
    ScopedFd ourIn(up[0]), theirOut(up[1]);
    const pid_t server = getpid();
    pid_t pid = fork();
    if (pid < 0) throw HostError(linkSystemError("fork"));
    if (pid == 0) {
      // Its own process group, so that Ctrl-C at the terminal reaches only the server; it
      // dies with the server, however the server ends.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != server) _exit(127);  // the server has gone already
      signal(SIGPIPE, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      dup2(theirIn.get(), 0);
      dup2(theirOut.get(), 1);
      const std::string run = plainCommand(command_) ? "exec " + command_ : command_;
      execl("/bin/sh", "sh", "-c", run.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Set on both sides: the group exists once start returns, so that a reset that comes at
    // once reaches the whole of it (the child may not have run yet).
    setpgid(pid, pid);
    pid_ = pid;
    signals::setLinkProgram(pid);
    startGuard();
    return {std::move(ourIn), std::move(ourOut)};
  }

  // When the program has ended by itself (waiting up to waitMs for it) and the shell could
  // not start it (exit status 126 or 127): a message that says so; else empty.
  std::string startFailure(int waitMs) {
    for (int waited = 0; pid_ > 0; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended();
        endStatus_ = status;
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

  // Why the program has gone, once it has ended by itself (waiting up to waitMs for it): the
  // shell could not start it, or its exit status or the signal that ended it; else empty.
  std::string whyEnded(int waitMs) {
    if (std::string why = startFailure(waitMs); !why.empty()) return why;
    if (!endStatus_) return "";
    const int status = *endStatus_;
    if (WIFSIGNALED(status))
      return "the link program '" + command_ + "' was ended by signal " +
             std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "the link program '" + command_ + "' ended (exit status " +
           std::to_string(WEXITSTATUS(status)) + ")";
  }

  void stop() {
    endStatus_.reset();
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
  // A guard without which the group would still die with the server, only its program's
  // children would not.
  void startGuard() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    ScopedFd serverGone(p[0]), held(p[1]);
    pid_t guard = fork();
    if (guard < 0) return;
    if (guard == 0) {
      if (setpgid(0, pid_) != 0) _exit(0);
      guardGroup(serverGone.get(), pid_);
    }
    setpgid(guard, pid_);
    guard_ = guard;
    guardHeld_ = std::move(held);
  }

  // The program has ended: what is left of its group (children that outlived it) goes with
  // the guard.
  void ended() {
    signals::setLinkProgram(0);
    guardHeld_ = ScopedFd();
    if (guard_ > 0) waitpid(guard_, nullptr, 0);
    guard_ = -1;
    pid_ = -1;
  }

  std::string command_;
  pid_t pid_ = -1;
  pid_t guard_ = -1;
  ScopedFd guardHeld_;            // the server's end of the guard's pipe
  std::optional<int> endStatus_;  // the wait status of a program that ended by itself
};

class ExecLinkPort : public StreamLinkPort {
 public:
  ExecLinkPort(std::unique_ptr<ExecLink> exec, ExecLink::Ends ends, std::string what)
      : StreamLinkPort(std::move(ends.in), std::move(ends.out), std::move(what)),
        exec_(std::move(exec)) {
    whyClosed = [this] { return exec_->whyEnded(200); };
    onReset = [this](uint8_t v) {
      if (v & 1) {
        // A program that could not be started is not started again.
        if (std::string why = exec_->startFailure(0); !why.empty()) throw HostError(why);
        exec_->stop();
        replaceDescriptors(ScopedFd(), ScopedFd());
      } else if (!exec_->running()) {
        ExecLink::Ends again = exec_->start();
        replaceDescriptors(std::move(again.in), std::move(again.out));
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
  ExecLink::Ends ends = exec->start();
  return std::make_unique<ExecLinkPort>(std::move(exec), std::move(ends), "to '" + command + "'");
}

}  // namespace vx
