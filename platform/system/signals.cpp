#include "platform/system/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "platform/system/stop.h"

namespace vx::signals {

namespace {
void (*breakHandler)() = nullptr;
void (*volatile terminalRestore)() = nullptr;
volatile std::sig_atomic_t midLine = 0;
volatile pid_t linkProgram = 0;               // the process group of the link's program (0: none)
std::atomic<const char*> asyncText{nullptr};  // the last text writeAsync wrote whole
static_assert(std::atomic<const char*>::is_always_lock_free);

int wakePipe[2] = {-1, -1};

void wake() {
  if (wakePipe[1] >= 0) {
    char c = 0;
    [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &c, 1);
  }
}

void ensureWakePipe() {
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = -1;
}

void onInterrupt(int) {
  int saved = errno;
  if (breakHandler)
    breakHandler();
  else
    stop::noteBreak();
  wake();
  errno = saved;
}

void endLinkProgram() {
  if (pid_t group = linkProgram) ::kill(-group, SIGTERM);
}

// A break before the server loop takes breaks (while the board boots): the server ends as
// SIGINT ends a program, with the link's program and the terminal seen to first.
void onEarlyBreak(int sig) {
  endLinkProgram();
  restoreTerminal();
  std::signal(sig, SIG_DFL);
  raise(sig);
}

void onTerminate(int sig) {
  int saved = errno;
  stop::noteSignal(sig);
  wake();
  errno = saved;
}

void onAlarm(int) {}

void onFatal(int sig) {
  endLinkProgram();
  restoreTerminal();
  std::signal(sig, SIG_DFL);
  raise(sig);
}
}  // namespace

void installBreak(void (*handler)()) {
  ensureWakePipe();
  breakHandler = handler;
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a sleeping wait wakes up and looks at the stop flag
  sigaction(SIGINT, &sa, nullptr);
}

void installTermination() {
  ensureWakePipe();
  struct sigaction sa {};
  sa.sa_handler = onTerminate;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
  struct sigaction early {};
  early.sa_handler = onEarlyBreak;
  sigemptyset(&early.sa_mask);
  sigaction(SIGINT, &early, nullptr);
  struct sigaction fatal {};
  fatal.sa_handler = onFatal;
  sigemptyset(&fatal.sa_mask);
  fatal.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &fatal, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed link shows up as a write error instead
}

int wakeDescriptor() {
  ensureWakePipe();
  return wakePipe[0];
}

void drainWake() {
  char buf[64];
  if (wakePipe[0] >= 0)
    while (::read(wakePipe[0], buf, sizeof buf) > 0) {
    }
}

void writeAsync(const char* text) {
  const char* const whole = text;
  size_t n = std::strlen(text);
  if (n > 0) midLine = text[n - 1] != '\n';
  while (n > 0) {
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    ssize_t w = ::write(STDOUT_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
  asyncText.store(whole);
}

const char* takeAsyncText() { return asyncText.exchange(nullptr); }

void setOutputMidLine(bool value) { midLine = value; }

bool outputMidLine() { return midLine != 0; }

void setTerminalRestore(void (*restore)()) { terminalRestore = restore; }

void restoreTerminal() {
  if (auto restore = terminalRestore) restore();
}

void setLinkProgram(pid_t group) { linkProgram = group; }

void exitNow(int code) {
  endLinkProgram();
  restoreTerminal();
  _exit(code);
}

bool interruptAfterMs(int ms) {
  static const bool caught = [] {
    struct sigaction sa {};
    sa.sa_handler = onAlarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGALRM, &sa, nullptr) == 0;
  }();
  if (!caught) return false;
  itimerval t{};
  t.it_value.tv_sec = ms / 1000;
  t.it_value.tv_usec = (ms % 1000) * 1000;
  return setitimer(ITIMER_REAL, &t, nullptr) == 0;
}

}  // namespace vx::signals
