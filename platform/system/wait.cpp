#include "platform/system/wait.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/system/event_wait.h"
#include "platform/system/exit.h"
#include "platform/system/owned_handle.h"
#include "platform/system/signals.h"
#include "platform/system/stop.h"

namespace vx {

namespace {
ConsoleWatch console;
EventPump* screenPump = nullptr;
bool pumping = false;  // the pump runs (a wait inside it does not run it again)

long long monotonicMs() { return monotonicMicros() / 1000; }

// The screen's pump, unless it runs already; a stop it asks for (the close button) is noted.
void runPump() {
  if (!screenPump || pumping) return;
  pumping = true;
  try {
    screenPump->pump();
  } catch (const ExitRequest& e) {
    stop::ask(e.code, e.restoreCursor);
  } catch (...) {
    pumping = false;
    throw;
  }
  pumping = false;
}

// How often a server too busy to sleep looks at the pump's descriptor.
constexpr long long kBusyLookMs = 20;

}  // namespace

long long monotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

Deadline Deadline::in(int ms) {
  Deadline d;
  if (ms >= 0) d.atMs_ = monotonicMs() + ms;
  return d;
}

bool Deadline::passed() const { return atMs_ >= 0 && monotonicMs() >= atMs_; }

int Deadline::msLeft() const {
  if (atMs_ < 0) return -1;
  long long left = atMs_ - monotonicMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

void setConsoleWatch(ConsoleWatch watch) { console = std::move(watch); }

void setEventPump(EventPump* pump) { screenPump = pump; }

void pumpIfDue() {
  if (!screenPump || pumping) return;
  bool due = screenPump->pumpIntervalMs() == 0;
  const int fd = screenPump->descriptor();
  static long long lastLook = 0;
  if (!due && fd >= 0) {
    const long long now = monotonicMs();
    if (now - lastLook >= kBusyLookMs) {
      lastLook = now;
      pollfd p{fd, POLLIN, 0};
      due = ::poll(&p, 1, 0) > 0;
    }
  }
  if (!due) return;
  runPump();
  stop::check();
}

void pauseMs(int ms) { waitUntil({.deadline = Deadline::in(ms < 0 ? 0 : ms), .breakEnds = false}); }

Wake waitUntil(const WaitFor& what) {
  constexpr size_t kMost = 8;
  bool moreKeys = false;  // the last take stopped with keys still waiting
  bool shown = false;     // the screen was shown before the first sleep
  for (;;) {
    if (stop::exitRequested() || (what.breakEnds && stop::breakRequested())) return Wake::kStopping;
    std::array<pollfd, kMost + 3> fds{};
    size_t n = 0;
    for (const pollfd& p : what.fds)
      if (n < kMost) fds[n++] = {p.fd, p.events, 0};
    const size_t callers = n;
    fds[n++] = {signals::wakeDescriptor(), POLLIN, 0};
    int timeout = what.deadline.msLeft();
    const bool mayTake = !console.mayTake || console.mayTake();
    const int keyFd = mayTake && console.descriptor ? console.descriptor() : -1;
    // Keys that the window gave wait in the console: they are due now.
    const bool queued = mayTake && console.queued && console.queued();
    int keys = -1;  // where the keyboard is among fds
    if (keyFd >= 0) {
      keys = static_cast<int>(n);
      fds[n++] = {keyFd, POLLIN, 0};
    }
    const int due = keyFd >= 0 && console.dueMs ? console.dueMs() : -1;
    if ((moreKeys && mayTake) || queued) timeout = 0;
    timeout = shorterTimeout(timeout, due);
    // The screen's event source: its descriptor, and how long it may go without a look.
    int events = -1;  // where the pump's descriptor is among fds
    int pumpDue = -1;
    if (screenPump && !pumping) {
      pumpDue = screenPump->pumpIntervalMs();
      const int pumpFd = screenPump->descriptor();
      if (pumpFd >= 0) {
        events = static_cast<int>(n);
        fds[n++] = {pumpFd, POLLIN, 0};
      }
      timeout = shorterTimeout(timeout, pumpDue);
    }
    if (timeout != 0 && !shown && console.show) {
      shown = true;
      console.show();  // a flush that waits for a stuck screen does not show again
      continue;        // the stop and the keys are looked at again
    }
    int ready = ::poll(fds.data(), n, timeout);
    if (ready < 0 && errno != EINTR) return Wake::kTimedOut;
    if (ready < 0) continue;  // a signal: the stop is looked at again
    if (fds[callers].revents) signals::drainWake();
    // The window's events first: a key there may be the stop hotkey, the close button a stop.
    if ((events >= 0 && fds[events].revents) ||
        (pumpDue >= 0 && screenPump && screenPump->pumpIntervalMs() == 0)) {
      runPump();
      if (stop::exitRequested()) return Wake::kStopping;
    }
    bool any = false;
    for (size_t i = 0; i < callers; ++i) {
      what.fds[i].revents = fds[i].revents;
      any = any || fds[i].revents != 0;
    }
    const bool keysSeen = keys >= 0 && fds[keys].revents != 0;
    if (keys >= 0 && !keysSeen && !moreKeys && console.noKeys) console.noKeys();
    if (any) return Wake::kReady;
    const bool keysDue =
        mayTake && (queued || (keyFd >= 0 && (moreKeys || keysSeen ||
                                              (due >= 0 && ready == 0 && timeout == due))));
    moreKeys = false;
    if (keysDue) {
      if (what.keys == WaitFor::Keys::kWake) return Wake::kKeys;
      if (console.take) moreKeys = console.take();
      continue;
    }
    if (what.deadline.passed()) return Wake::kTimedOut;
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

// One write that does not block: how many bytes went, or -1: with errno EAGAIN (or
// EWOULDBLOCK) when the descriptor has no room, another errno on failure.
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
      pollfd p{fd, POLLOUT, 0};
      if (waitUntil({.fds = {&p, 1}}) != Wake::kReady) return done;
      continue;
    }
    return done;
  }
  return done;
}

}  // namespace vx
