// The Linux link driver for ISA boards (C. Niemann's link-driver.c, version 0.93 of 2014 and,
// with VORLIX_LINKDRIVER_VERSION=0.92, the versions before it), preloaded into the server
// (LD_PRELOAD): the file VORLIX_LINKDRIVER_PATH becomes the driver's device, and a board
// behind it (the program VORLIX_LINKDRIVER_BOARD, run through /bin/sh -c, whose standard input
// and output are the board's link) stands for the transputer behind the adapter. What the
// driver does, as its source has it:
// - open sets the board's "busy" flag and fails with EBUSY while it is set; close clears it;
// - read and write clear it too, and every request checks it: after the first read or write
//   every request fails with ENODEV until the device is opened again;
// - requests: LINKREADABLE (8) and LINKWRITEABLE (4) give the status bits, LINKRESET the
//   reset sequence (four steps of 100 ms; the board program starts again, as
//   VORLIX_LINKDRIVER_BOARD_AFTER_RESET when that is set); its number is 0x12 in 0.93, and
//   2 before; the kernel keeps 2 for a request of its own (FIGETBSZ, put to a null pointer:
//   EFAULT), so with 0.93 it never reaches the driver; anything else fails with EINVAL;
// - read returns only when all its bytes have come, spinning meanwhile; a signal (looked for
//   every 20 ms) makes it fail with EINTR and lose what it took. The driver also gives up
//   with EINTR after 50 reschedules without a byte, but it reschedules at a 20 ms look only
//   when another task wants the processor: on an idle host the read spins for ever, and so it
//   does here unless VORLIX_LINKDRIVER_BUSY_HOST=1 (then it gives up after about a second);
// - write sends in pieces of 32 bytes, byte by byte, each once the output status is set (the
//   board took the byte before); when a piece has not gone within 100 ms, or after 1000
//   looks at a status that is not set in one call, the write fails with EINVAL, whatever went
//   before; a signal, or 50 reschedules on a busy host, make it fail with EINTR;
// - no poll method: poll and select find the device always ready (here the device is a
//   plain file, which they find so too); O_NONBLOCK means nothing.
// VORLIX_LINKDRIVER_LOG names a file that gets a line for each open, reset, board started
// ("board PID"), refused request and read of more than one byte. VORLIX_LINKDRIVER_COUNTS names
// a file where the host's calls, the bytes and the I/O cycles they took are counted
// (link_counts.h): a request is one cycle, a byte read or written two (status and data).

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_process.h"
#include "link_counts.h"

namespace {

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using vxmodel::nowUs;

vxmodel::LinkCounts& counts() {
  static vxmodel::LinkCounts& c = vxmodel::sharedCounts("VORLIX_LINKDRIVER_COUNTS");
  return c;
}

// Counts the host's calls while it is not the model that makes them.
struct HostCall {
  explicit HostCall(long long vxmodel::LinkCounts::*what) {
    if (vxmodel::inModel == 0) ++(counts().*what);
    ++vxmodel::inModel;
  }
  ~HostCall() { --vxmodel::inModel; }
};

// Whether another task wants the processor at each of the driver's 20 ms looks, so that it
// reschedules and counts towards its give-up (VORLIX_LINKDRIVER_BUSY_HOST=1).
bool busyHost() {
  static const bool busy = [] {
    const char* v = std::getenv("VORLIX_LINKDRIVER_BUSY_HOST");
    return v && std::strcmp(v, "1") == 0;
  }();
  return busy;
}

// Handlers of the program's signals run through here, so that a read or write in the driver
// can tell that a signal came meanwhile (the kernel's signal_pending()).
volatile sig_atomic_t signalsSeen = 0;
struct sigaction programActions[NSIG];
bool wrapped[NSIG];

void countingHandler(int sig, siginfo_t* info, void* context) {
  signalsSeen = signalsSeen + 1;
  const struct sigaction& a = programActions[sig];
  if (a.sa_flags & SA_SIGINFO)
    a.sa_sigaction(sig, info, context);
  else if (a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN)
    a.sa_handler(sig);
}

void logLine(const char* format, ...) {
  const char* path = std::getenv("VORLIX_LINKDRIVER_LOG");
  if (!path) return;
  char line[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
  line[n++] = '\n';
  static auto realOpen = next<int (*)(const char*, int, ...)>("open");
  static auto realWrite = next<ssize_t (*)(int, const void*, size_t)>("write");
  static auto realClose = next<int (*)(int)>("close");
  int fd = realOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t w = realWrite(fd, line, static_cast<size_t>(n));
  realClose(fd);
}

constexpr unsigned long kLinkReadable = 0x0008, kLinkWriteable = 0x0004, kFigetbsz = 0x0002;
constexpr int kMaxTry = 1000;        // looks at an output status not set, in one write
constexpr size_t kMaxBytes = 32;     // a write's piece
constexpr int kMaxReschedules = 50;  // without a byte, on a busy host

// The board behind the adapter, and the driver's state.
struct Driver {
  std::string path;
  bool old = false;  // the versions before 0.93
  bool busy = false;
  vxmodel::BoardProcess board;

  Driver() {
    if (const char* p = std::getenv("VORLIX_LINKDRIVER_PATH")) path = p;
    if (const char* v = std::getenv("VORLIX_LINKDRIVER_VERSION")) old = std::strcmp(v, "0.92") == 0;
  }
  unsigned long resetNumber() const { return old ? 0x0002 : 0x0012; }

  void start(bool afterReset) {
    board.startFrom("VORLIX_LINKDRIVER_BOARD", afterReset);
    logLine("board %d", static_cast<int>(board.pid()));
  }

  void powerOn() {
    if (!board.running()) start(false);
  }

  void reset() {
    logLine("reset");
    board.stop();
    timespec step{0, 100000000};
    for (int i = 0; i < 4; ++i) nanosleep(&step, nullptr);
    start(true);
  }

  // The input status: a byte from the board is waiting. The board is powered on when it is
  // first needed (a process that only opens the device, for another, starts none).
  bool readable() {
    powerOn();
    return board.hasSent();
  }
  // The output status: the board has taken the last byte sent (a look takes about as long as
  // a port read on the ISA bus, a microsecond).
  bool writeable() {
    powerOn();
    long long until = nowUs() + 1;
    bool ready = board.tookAll();
    while (nowUs() < until) {
    }
    return ready;
  }
};

Driver& driver() {
  static Driver d;
  return d;
}

// Descriptors that are the device.
constexpr int kMaxFd = 1024;
bool isDevice[kMaxFd];

bool device(int fd) { return fd >= 0 && fd < kMaxFd && isDevice[fd]; }

bool namesDevice(const char* path) {
  const Driver& d = driver();
  return path && !d.path.empty() && d.path == path;
}

int openDevice(int fd) {
  Driver& d = driver();
  static auto realClose = next<int (*)(int)>("close");
  if (fd < 0) return fd;
  if (d.busy) {
    realClose(fd);
    logLine("open refused: busy");
    errno = EBUSY;
    return -1;
  }
  d.busy = true;
  if (vxmodel::inModel == 0) ++counts().opens;
  if (fd < kMaxFd) isDevice[fd] = true;
  logLine("open");
  return fd;
}

ssize_t driverRead(void* buf, size_t count) {
  Driver& d = driver();
  d.busy = false;
  if (count > 1) logLine("read %zu", count);
  auto* out = static_cast<unsigned char*>(buf);
  size_t got = 0;
  const sig_atomic_t signalsBefore = signalsSeen;
  long long nextLook = nowUs() + 20000;
  int reschedules = 0;
  while (got < count) {
    if (d.readable() && d.board.take(out[got])) {
      ++got;
      reschedules = 0;
      continue;
    }
    long long now = nowUs();
    if (now >= nextLook) {
      nextLook = now + 20000;
      if (reschedules > kMaxReschedules || signalsSeen != signalsBefore) {
        errno = EINTR;
        return -1;
      }
      if (busyHost()) ++reschedules;
    }
    sched_yield();
  }
  return static_cast<ssize_t>(got);
}

ssize_t driverWrite(const void* buf, size_t count) {
  Driver& d = driver();
  d.busy = false;
  auto* in = static_cast<const unsigned char*>(buf);
  const sig_atomic_t signalsBefore = signalsSeen;
  int notReady = 0;
  for (size_t sent = 0; sent < count;) {
    const size_t pieceEnd = sent + std::min(kMaxBytes, count - sent);
    const long long start = nowUs();
    long long nextLook = start + 20000;
    int reschedules = 0;
    while (sent < pieceEnd) {
      if (d.writeable()) {
        d.board.give(in[sent++]);
        reschedules = 0;
        continue;
      }
      long long now = nowUs();
      if (++notReady > kMaxTry || now - start > 100000) {
        errno = EINVAL;
        return -1;
      }
      if (now >= nextLook) {
        nextLook = now + 20000;
        if (reschedules > kMaxReschedules || signalsSeen != signalsBefore) {
          errno = EINTR;
          return -1;
        }
        if (busyHost()) ++reschedules;
      }
    }
  }
  return static_cast<ssize_t>(count);
}

int driverRequest(unsigned long request, unsigned long arg) {
  Driver& d = driver();
  // The kernel's own request with the number 2 (the block size, put where the argument
  // points) never reaches a device.
  if (request == kFigetbsz && !d.old) {
    if (arg == 0) {
      logLine("request 0x%lx: EFAULT", request);
      errno = EFAULT;
      return -1;
    }
    *reinterpret_cast<int*>(arg) = 4096;
    return 0;
  }
  if (!d.busy) {
    logLine("request 0x%lx: ENODEV", request);
    errno = ENODEV;
    return -1;
  }
  d.powerOn();
  if (request == d.resetNumber()) {
    d.reset();
    return 0;
  }
  if (request == kLinkReadable) return d.readable() ? 1 : 0;
  if (request == kLinkWriteable) return d.writeable() ? 1 : 0;
  logLine("request 0x%lx: EINVAL", request);
  errno = EINVAL;
  return -1;
}

ssize_t countedRead(void* buf, size_t count) {
  HostCall call(&vxmodel::LinkCounts::reads);
  ssize_t n = driverRead(buf, count);
  if (n > 0) {
    counts().bytesIn += n;
    counts().cycles += 2 * n;
  }
  return n;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static auto real = next<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
  va_end(args);
  int fd = real(path, flags, mode);
  return namesDevice(path) ? openDevice(fd) : fd;
}

int open64(const char* path, int flags, ...) {
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
  va_end(args);
  int fd = real(path, flags, mode);
  return namesDevice(path) ? openDevice(fd) : fd;
}

int openat(int dir, const char* path, int flags, ...) {
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
  va_end(args);
  int fd = real(dir, path, flags, mode);
  return namesDevice(path) ? openDevice(fd) : fd;
}

int close(int fd) {
  static auto real = next<int (*)(int)>("close");
  if (device(fd)) {
    HostCall call(&vxmodel::LinkCounts::closes);
    isDevice[fd] = false;
    driver().busy = false;
  }
  return real(fd);
}

ssize_t read(int fd, void* buf, size_t count) {
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (!device(fd)) {
    HostCall call(&vxmodel::LinkCounts::others);
    return real(fd, buf, count);
  }
  return countedRead(buf, count);
}

ssize_t __read_chk(int fd, void* buf, size_t count, size_t size) {
  static auto real = next<ssize_t (*)(int, void*, size_t, size_t)>("__read_chk");
  if (!device(fd)) {
    HostCall call(&vxmodel::LinkCounts::others);
    return real(fd, buf, count, size);
  }
  return countedRead(buf, count);
}

ssize_t write(int fd, const void* buf, size_t count) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (!device(fd)) {
    HostCall call(&vxmodel::LinkCounts::others);
    return real(fd, buf, count);
  }
  HostCall call(&vxmodel::LinkCounts::writes);
  ssize_t n = driverWrite(buf, count);
  if (n > 0) {
    counts().bytesOut += n;
    counts().cycles += 2 * n;
  }
  return n;
}

int ioctl(int fd, unsigned long request, ...) {
  static auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
  va_list args;
  va_start(args, request);
  unsigned long arg = va_arg(args, unsigned long);
  va_end(args);
  if (!device(fd)) return real(fd, request, arg);
  HostCall call(&vxmodel::LinkCounts::requests);
  ++counts().cycles;
  return driverRequest(request, arg);
}

int poll(struct pollfd* fds, nfds_t n, int timeout) {
  static auto real = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
  HostCall call(&vxmodel::LinkCounts::polls);
  return real(fds, n, timeout);
}

int __poll_chk(struct pollfd* fds, nfds_t n, int timeout, size_t size) {
  static auto real = next<int (*)(struct pollfd*, nfds_t, int, size_t)>("__poll_chk");
  HostCall call(&vxmodel::LinkCounts::polls);
  return real(fds, n, timeout, size);
}

int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
  static auto real =
      next<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>("ppoll");
  HostCall call(&vxmodel::LinkCounts::polls);
  return real(fds, n, timeout, mask);
}

int setitimer(int which, const struct itimerval* value, struct itimerval* old) {
  static auto real = next<int (*)(int, const struct itimerval*, struct itimerval*)>("setitimer");
  HostCall call(&vxmodel::LinkCounts::timers);
  return real(which, value, old);
}

// A descriptor of the device opened by another process and passed over a socket is an open of
// the device here.
ssize_t recvmsg(int sock, struct msghdr* msg, int flags) {
  static auto real = next<ssize_t (*)(int, struct msghdr*, int)>("recvmsg");
  ssize_t n = real(sock, msg, flags);
  if (n < 0 || driver().path.empty()) return n;
  char device[4096];
  if (!::realpath(driver().path.c_str(), device)) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      char link[64], target[4096];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      ssize_t len = ::readlink(link, target, sizeof target - 1);
      if (len <= 0) continue;
      target[len] = '\0';
      if (std::strcmp(target, device) == 0 && fd < kMaxFd) {
        isDevice[fd] = true;
        driver().busy = true;
        logLine("open");
      }
    }
  }
  return n;
}

int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  static auto real = next<int (*)(int, const struct sigaction*, struct sigaction*)>("sigaction");
  if (sig <= 0 || sig >= NSIG) return real(sig, act, old);
  struct sigaction previous = programActions[sig];
  bool wasWrapped = wrapped[sig];
  int r;
  bool wrap = false;
  if (act) {
    wrap = (act->sa_flags & SA_SIGINFO) ? act->sa_sigaction != nullptr
                                        : act->sa_handler != SIG_DFL && act->sa_handler != SIG_IGN;
    struct sigaction mine = *act;
    if (wrap) {
      mine.sa_flags |= SA_SIGINFO;
      mine.sa_sigaction = countingHandler;
    }
    r = real(sig, &mine, old);
  } else {
    r = real(sig, nullptr, old);
  }
  if (r != 0) return r;
  if (old && wasWrapped && old->sa_sigaction == countingHandler) *old = previous;
  if (act) {
    programActions[sig] = *act;
    wrapped[sig] = wrap;
  }
  return 0;
}

}  // extern "C"
