#include "platform/link/linux_event_wait.h"

#include <poll.h>

#include "platform/link/link_port.h"
#include "platform/system/stop.h"
#include "platform/system/wait.h"
#include "platform/terminal/console.h"

namespace vx {

void LinuxEventWait::wait(unsigned sources, int timeoutMs) {
  // The screen first: what the board wrote before a reply shows before the reply goes out.
  console_.flush();
  link_.flush();
  stop::check();  // a stop asked for while a flush waited for a stuck screen
  pollfd fds[2] = {{-1, POLLIN, 0}, {-1, kHangUpEvents, 0}};
  int timeout = timeoutMs;
  const LinkPort::Watch watch = link_.watch();
  if (sources & kLink) {
    fds[0].fd = watch.input;
    // A port without a descriptor is looked at again when it asks to be.
    if (fds[0].fd < 0) timeout = shorterTimeout(timeout, watch.lookMs);
  }
  if (sources & kLinkHangUp) fds[1].fd = watch.hangUp;
  const bool keys = (sources & kKeyboard) != 0;
  const Wake woke = waitUntil({.fds = fds,
                               .deadline = Deadline::in(timeout),
                               .keys = keys ? WaitFor::Keys::kWake : WaitFor::Keys::kTake,
                               .breakEnds = (sources & kBreak) != 0});
  if (woke == Wake::kReady && fds[1].fd >= 0 && (fds[1].revents & kHungUp)) link_.checkHangUp();
  stop::check();
}

}  // namespace vx
