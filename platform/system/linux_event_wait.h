#pragma once
#include "platform/system/event_wait.h"

namespace vx {

class LinkPort;
class Console;

// Sleeps in the one wait (waitUntil) on the link's descriptor, or on the descriptor where its
// peer's going away shows, beside the keyboard and the signal wake-up pipe that every wait
// watches; a port without a descriptor is looked at as often as it asks (LinkPort::Watch::
// lookMs: at once for a moment after traffic, then every few milliseconds). The window's pump runs
// when it is due.
class LinuxEventWait : public EventWait {
 public:
  LinuxEventWait(LinkPort& link, Console& console) : link_(link), console_(console) {}
  void wait(unsigned sources, int timeoutMs) override;
  void setPump(EventPump* pump) override { pump_ = pump; }
  void pumpIfDue() override {
    if (pump_ && pump_->pumpIntervalMs() == 0) pump_->pump();
  }

 private:
  LinkPort& link_;
  Console& console_;
  EventPump* pump_ = nullptr;
};

}  // namespace vx
