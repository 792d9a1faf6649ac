#pragma once
#include "platform/system/event_wait.h"
#include "platform/system/wait.h"

namespace vx {

class LinkPort;
class Console;

// Sleeps in the one wait (waitUntil) on the link's descriptor, or on the descriptor where its
// peer's going away shows, beside the keyboard and the signal wake-up pipe that every wait
// watches; a port without a descriptor is looked at as often as it asks (LinkPort::Watch::
// lookMs: at once for a moment after traffic, then every few milliseconds). The window's events
// come in through the one wait too.
class LinuxEventWait : public EventWait {
 public:
  LinuxEventWait(LinkPort& link, Console& console) : link_(link), console_(console) {}
  void wait(unsigned sources, int timeoutMs) override;
  void pumpIfDue() override { vx::pumpIfDue(); }

 private:
  LinkPort& link_;
  Console& console_;
};

}  // namespace vx
