/*
 * Wraps another wait and cuts its sleeps short until one deadline, so that a silent link is
 * reported on time and at most once.
 */
#include "startup/quiet_board_hint.h"

#include "core/link.h"
#include "platform/terminal/console.h"

namespace vx {

QuietBoardHint::QuietBoardHint(EventWait& inner, const Link& link, Console& console,
                               std::chrono::milliseconds after)
    : inner_(inner),
      link_(link),
      console_(console),
      due_(Deadline::in(static_cast<int>(after.count()))) {}

void QuietBoardHint::wait(unsigned sources, int timeoutMs) {
  if (armed_ && link_.heard()) armed_ = false;
  if (!armed_) return inner_.wait(sources, timeoutMs);
  const int leftMs = due_.msLeft();
  // With the deadline already past on entry, the inner wait is skipped and the call returns early.
  if (leftMs > 0) inner_.wait(sources, shorterTimeout(timeoutMs, leftMs));
  if (link_.heard() || !due_.passed()) return;
  armed_ = false;
  console_.flush();
  console_.writeError(
      "vorlix: no board has answered yet; /r resets and boots it (without /r or /b the server "
      "waits for a Vorlix system that is already running)\n");
}

}  // namespace vx
