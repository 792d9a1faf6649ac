/*
 * Holds the causes of a stop as flags that signal handlers and ordinary code set; check() turns
 * them into an exception where unwinding is possible.
 */
#include "platform/system/stop.h"

#include <csignal>

#include "platform/system/exit.h"

namespace vx::stop {

namespace {
volatile std::sig_atomic_t breakSeen = 0;
volatile std::sig_atomic_t signalSeen = 0;  // the terminating signal, 0 when none
bool asked = false;
ExitRequest askedExit{0, true};
}  // namespace

void noteBreak() { breakSeen = 1; }

void noteSignal(int sig) { signalSeen = sig; }

void ask(int code, bool restoreCursor) {
  if (asked) return;
  asked = true;
  askedExit = ExitRequest{code, restoreCursor};
}

bool breakRequested() { return breakSeen != 0; }

bool exitRequested() { return signalSeen != 0 || asked; }

void check() {
  // A signal outranks a stop asked for; SIGTERM (15) gives exit code 143.
  if (int sig = signalSeen) throw ExitRequest{128 + sig, true};
  if (asked) throw askedExit;
}

void clear() {
  breakSeen = 0;
  signalSeen = 0;
  asked = false;
}

}  // namespace vx::stop
