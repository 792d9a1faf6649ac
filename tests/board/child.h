#pragma once
// A child process for end-to-end tests: started with pipes (or a pseudo-terminal) for its
// standard streams, read with deadlines, and killed if it outlives the test.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace testchild {

struct Spawn {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // NAME=VALUE, added to the test's environment
  std::string cwd;               // empty: the test's own
  int terminal = -1;             // a pty's child side for all three streams, or -1 for pipes
};

class Child {
 public:
  explicit Child(const Spawn& s) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (s.terminal < 0) {
      if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
          ::pipe2(err, O_CLOEXEC) != 0)
        std::abort();
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      if (s.terminal >= 0) {
        ::setsid();
        ::ioctl(s.terminal, TIOCSCTTY, 0);
        ::dup2(s.terminal, 0), ::dup2(s.terminal, 1), ::dup2(s.terminal, 2);
      } else {
        ::dup2(in[0], 0), ::dup2(out[1], 1), ::dup2(err[1], 2);
      }
      for (const std::string& e : s.env) ::putenv(const_cast<char*>(e.c_str()));
      if (!s.cwd.empty() && ::chdir(s.cwd.c_str()) != 0) ::_exit(126);
      std::vector<char*> args;
      for (const std::string& a : s.argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (s.terminal < 0) {
      ::close(in[0]), ::close(out[1]), ::close(err[1]);
      in_ = in[1], out_ = out[0], err_ = err[0];
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  ~Child() {
    closeInput();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void write(const std::string& bytes) const { writeAll(in_, bytes.data(), bytes.size()); }
  void write(const std::vector<uint8_t>& bytes) const { writeAll(in_, bytes.data(), bytes.size()); }
  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  int inputFd() const { return in_; }
  int outputFd() const { return out_; }
  int errorFd() const { return err_; }
  pid_t pid() const { return pid_; }

  // Exit code; 128 + signal for a signal; -1 when it had to be killed after the timeout.
  int wait(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
      }
      ::usleep(2000);
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  static void writeAll(int fd, const void* data, size_t n) {
    auto p = static_cast<const char*>(data);
    while (n > 0) {
      ssize_t k = ::write(fd, p, n);
      if (k <= 0) return;
      p += k, n -= static_cast<size_t>(k);
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool exited_ = false;
};

// Reads from fd, appending to `buffer`, until `done(buffer)` holds, the other end closes, or
// the deadline passes. True when `done` held.
inline bool readUntil(int fd, std::string& buffer,
                      const std::function<bool(const std::string&)>& done, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done(buffer)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return done(buffer);
    buffer.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

inline bool readUntilContains(int fd, std::string& buffer, const std::string& text, int timeoutMs) {
  return readUntil(
      fd, buffer, [&](const std::string& b) { return b.find(text) != std::string::npos; },
      timeoutMs);
}

// Everything up to the end of the stream (or the deadline).
inline std::string readAll(int fd, int timeoutMs) {
  std::string b;
  readUntil(
      fd, b, [](const std::string&) { return false; }, timeoutMs);
  return b;
}

}  // namespace testchild
