#pragma once
#include <cstdint>

namespace vx {

struct LocalTime {
  int second = 0, minute = 0, hour = 0;  // 0-59, 0-59, 0-23
  int day = 1, month = 0, year = 0;      // 1-31, 0-11, years since 1900
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds field (0-59) of the wall clock, as the link timeout reads it.
  virtual int seconds() = 0;
  // Milliseconds until the seconds field next changes (at least 1).
  virtual int msToNextSecond() = 0;
  // Sleeps in the one wait (platform/system/wait.h): keys typed meanwhile are taken, and a
  // stop of the server (stop::exitRequested) ends the sleep early.
  virtual void sleepMs(int ms) = 0;
  virtual LocalTime localTime() = 0;
};

}  // namespace vx
