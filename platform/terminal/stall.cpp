#include "platform/terminal/stall.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/system/exit.h"
#include "platform/system/owned_handle.h"
#include "platform/system/signals.h"

namespace vx::stall {

namespace {
constexpr int kWatchMs = 100;

std::function<void()> keyWatch;
bool watching = false;
bool asked = false;
ExitRequest askedExit{0, true};

long long monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

void setKeyWatch(std::function<void()> watch) { keyWatch = std::move(watch); }

void watchKeys() {
  if (!keyWatch || watching) return;
  watching = true;
  try {
    keyWatch();
  } catch (...) {
    watching = false;
    throw;
  }
  watching = false;
}

void askStop(int code, bool restoreCursor) {
  if (asked) return;
  asked = true;
  askedExit = ExitRequest{code, restoreCursor};
}

bool stopAsked() { return asked; }

void checkStop() {
  if (asked) throw askedExit;
}

bool stopping() { return asked || signals::pendingTermination() || signals::breakArrived(); }

Wake waitReady(int fd, short events, int ms) {
  const long long end = ms < 0 ? -1 : monotonicMs() + ms;
  for (;;) {
    if (stopping()) return Wake::stopping;
    int slice = kWatchMs;
    if (end >= 0) {
      long long left = end - monotonicMs();
      if (left <= 0) return Wake::timedOut;
      if (left < slice) slice = static_cast<int>(left);
    }
    pollfd fds[2] = {{fd, events, 0}, {signals::wakeDescriptor(), POLLIN, 0}};
    int r = ::poll(fds, 2, slice);
    if (r > 0 && fds[1].revents) signals::drainWake();
    if (r > 0 && fds[0].revents) return Wake::ready;  // readiness, a hang-up or an error
    watchKeys();
  }
}

namespace {
// How a descriptor can be written without blocking while its flags, which it may share with
// other processes (the shell's terminal, the next program of a pipeline), stay as they are.
struct Writer {
  enum Kind { unknown, file, socket, twin, pieces } kind = unknown;
  ScopedFd twinFd;  // the same pipe, FIFO or terminal opened again, non-blocking of its own
};

Writer& writerFor(int fd) {
  static Writer writers[3];  // standard input, output and error
  static Writer other;       // any other descriptor: pieces
  if (fd < 0 || fd > 2) {
    other.kind = Writer::pieces;
    return other;
  }
  Writer& w = writers[fd];
  if (w.kind != Writer::unknown) return w;
  w.kind = Writer::pieces;
  struct stat st {};
  if (fstat(fd, &st) != 0) return w;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    w.kind = Writer::file;  // a write to a file never waits without an end
  } else if (S_ISSOCK(st.st_mode)) {
    w.kind = Writer::socket;
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    // Opened again through /proc it is a description of its own, whose O_NONBLOCK touches
    // nobody else. A FIFO or pipe without a reader, or a device that cannot be opened twice,
    // keeps the pieces.
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    w.twinFd = ScopedFd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (w.twinFd.valid()) w.kind = Writer::twin;
  }
  return w;
}

// One write that does not block: how many bytes went, 0 when the descriptor has no room
// (errno EAGAIN), -1 on failure.
ssize_t writeSome(int fd, const char* data, size_t n) {
  Writer& w = writerFor(fd);
  switch (w.kind) {
    case Writer::file:
      return ::write(fd, data, n);
    case Writer::socket:
      return ::send(fd, data, n, MSG_DONTWAIT);
    case Writer::twin:
      return ::write(w.twinFd.get(), data, n);
    default: {
      // After "can write", a piece no larger than a pipe's atomic size goes without
      // blocking.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 0) <= 0) {
        errno = EAGAIN;
        return -1;
      }
      return ::write(fd, data, n < PIPE_BUF ? n : PIPE_BUF);
    }
  }
}
}  // namespace

size_t writeAll(int fd, const char* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = writeSome(fd, data + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    // No room: sleep until there is (a hang-up or an error is left to the write to report).
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitReady(fd, POLLOUT, -1) != Wake::ready) return done;
      continue;
    }
    return done;
  }
  return done;
}

}  // namespace vx::stall
