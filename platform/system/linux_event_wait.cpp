#include "platform/system/linux_event_wait.h"

#include <poll.h>

#include "platform/link/link_port.h"
#include "platform/system/signals.h"
#include "platform/terminal/console.h"
#include "platform/terminal/stall.h"

namespace vx {

namespace {
// What a descriptor reports when its peer has gone: a socket whose peer shut its side shows
// it only when asked.
#ifdef POLLRDHUP
constexpr short kHangUpEvents = POLLRDHUP;
#else
constexpr short kHangUpEvents = 0;
#endif
constexpr short kHungUp = kHangUpEvents | POLLHUP | POLLERR | POLLNVAL;

int shorter(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}
}  // namespace

void LinuxEventWait::wait(unsigned sources, int timeoutMs) {
  // The screen first: what the board wrote before a reply shows before the reply goes out.
  console_.flush();
  link_.flush();
  signals::checkTermination();
  stall::checkStop();  // the stop hotkey, typed while a flush waited for a stuck screen
  pollfd fds[4];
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
  int hangUp = -1;  // where the link's hang-up watch is among fds
  if (sources & kLinkHangUp) {
    int fd = link_.hangUpDescriptor();
    if (fd >= 0) {
      hangUp = static_cast<int>(n);
      fds[n++] = {fd, kHangUpEvents, 0};
    }
  }
  int keys = -1;  // where the keyboard is among fds
  if (sources & kKeyboard) {
    int fd = console_.keyDescriptor();
    if (fd >= 0) {
      keys = static_cast<int>(n);
      fds[n++] = {fd, POLLIN, 0};
    }
    timeout = shorter(timeout, console_.keyTimeoutMs());
  }
  if (pump_) timeout = shorter(timeout, pump_->pumpIntervalMs());
  int ready = ::poll(fds, n, timeout);
  if (ready < 0 || fds[0].revents) signals::drainWake();  // a signal came
  // The sleep has looked at the keyboard: the loop need not look again at once.
  if (ready >= 0 && keys >= 0) console_.keyboardSeen(fds[keys].revents != 0);
  if (ready > 0 && hangUp >= 0 && (fds[hangUp].revents & kHungUp)) link_.checkHangUp();
  if (pump_ && pump_->pumpIntervalMs() >= 0) pump_->pump();
  signals::checkTermination();
  stall::checkStop();
}

}  // namespace vx
