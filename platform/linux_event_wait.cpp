/*
 * Flushes pending output, then sleeps in one poll() on the wake-up descriptor and the requested
 * sources, and afterwards runs the pump and checks for a termination or a stop.
 */
#include "platform/linux_event_wait.h"

#include <poll.h>

#include "platform/console.h"
#include "platform/link_port.h"
#include "platform/signals.h"
#include "platform/stall.h"

namespace vx {

namespace {
// A negative time means no limit, so the other value wins: shorter(-1, 30) is 30.
int shorter(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}
}  // namespace

void LinuxEventWait::wait(unsigned sources, int timeoutMs) {
  link_.flush();
  console_.flush();
  signals::checkTermination();
  pollfd fds[3];
  nfds_t n = 0;
  fds[n++] = {signals::wakeDescriptor(), POLLIN, 0};
  int timeout = timeoutMs;
  if (sources & kLink) {
    int fd = link_.pollDescriptor();
    if (fd >= 0)
      fds[n++] = {fd, POLLIN, 0};
    else
      timeout = shorter(timeout, 1);  // a port without descriptor is polled every ms
  }
  if (sources & kKeyboard) {
    int fd = console_.keyDescriptor();
    if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    timeout = shorter(timeout, console_.keyTimeoutMs());
  }
  if (pump_) timeout = shorter(timeout, pump_->pumpIntervalMs());
  ::poll(fds, n, timeout);
  signals::drainWake();
  // Runs after any wake-up, even before the interval has passed; a negative interval skips it.
  if (pump_ && pump_->pumpIntervalMs() >= 0) pump_->pump();
  signals::checkTermination();
  stall::checkStop();
}

}  // namespace vx
