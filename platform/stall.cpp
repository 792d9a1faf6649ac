/*
 * Waits for a descriptor in short slices, so that a stop, a signal or the key watch gets its turn
 * while the descriptor stays blocked. writeAll does its waiting through waitReady. askStop only
 * records its request: stopping() then ends the waits, and checkStop throws the stored
 * ExitRequest.
 */
#include "platform/stall.h"

#include <limits.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exit.h"
#include "platform/signals.h"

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

// The flag stops a watch that itself gets into waitReady from being entered again. It is cleared
// on an exception too, or the watch would never run again.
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
  // The first request wins; a later code is dropped.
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
      // With ms = 250 the slices are about 100, 100 and 50.
      if (left < slice) slice = static_cast<int>(left);
    }
    pollfd fds[2] = {{fd, events, 0}, {signals::wakeDescriptor(), POLLIN, 0}};
    int r = ::poll(fds, 2, slice);
    if (r > 0 && fds[1].revents) signals::drainWake();
    if (r > 0 && fds[0].revents) return Wake::ready;  // readiness, a hang-up or an error
    watchKeys();
  }
}

// Returns the bytes written; fewer than n means a stop or a failed write cut it short.
size_t writeAll(int fd, const char* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    // After "can write", a piece no larger than a pipe's atomic size goes without blocking.
    // A hang-up or an error is left to the write to report.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) {
      if (waitReady(fd, POLLOUT, -1) != Wake::ready) return done;
      continue;
    }
    size_t piece = n - done < PIPE_BUF ? n - done : PIPE_BUF;
    ssize_t w = ::write(fd, data + done, piece);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return done;
  }
  return done;
}

}  // namespace vx::stall
