#include "platform/system/linux_clock.h"

#include <time.h>

#include "platform/system/wait.h"

namespace vx {

int LinuxClock::seconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int>(ts.tv_sec % 60);
}

int LinuxClock::msToNextSecond() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  int ms = 1000 - static_cast<int>(ts.tv_nsec / 1000000);
  return ms < 1 ? 1 : ms;
}

// A break does not end the sleep: what the request in hand needs still waits its time.
void LinuxClock::sleepMs(int ms) {
  if (ms > 0) waitUntil({.deadline = Deadline::in(ms), .breakEnds = false});
}

LocalTime LinuxClock::localTime() {
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  return {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year};
}

}  // namespace vx
