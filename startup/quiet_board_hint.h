#pragma once
// The hint for a server that re-connects to a board that never answers: while no byte has
// come from the board, the server loop's sleeps end when the hint is due, and then one line
// on standard error says that no board has answered and how to boot one. The server goes on
// waiting for the board.

#include <chrono>

#include "platform/system/event_wait.h"
#include "platform/system/wait.h"

namespace vx {

class Link;
class Console;

class QuietBoardHint : public EventWait {
 public:
  QuietBoardHint(EventWait& inner, const Link& link, Console& console,
                 std::chrono::milliseconds after);
  void wait(unsigned sources, int timeoutMs) override;
  void pumpIfDue() override { inner_.pumpIfDue(); }

 private:
  EventWait& inner_;
  const Link& link_;
  Console& console_;
  Deadline due_;
  bool armed_ = true;  // until the board speaks or the hint has been given
};

}  // namespace vx
