#pragma once
#include "platform/system/clock.h"

namespace vx {

// The host's wall clock and local time.
class LinuxClock : public Clock {
 public:
  int seconds() override;
  int msToNextSecond() override;
  void sleepMs(int ms) override;
  LocalTime localTime() override;
};

}  // namespace vx
