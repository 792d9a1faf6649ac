#include "startup/quiet_board_hint.h"

#include <algorithm>

#include "core/link.h"
#include "platform/terminal/console.h"

namespace vx {

QuietBoardHint::QuietBoardHint(EventWait& inner, const Link& link, Console& console,
                               std::chrono::milliseconds after)
    : inner_(inner),
      link_(link),
      console_(console),
      due_(std::chrono::steady_clock::now() + after) {}

void QuietBoardHint::wait(unsigned sources, int timeoutMs) {
  if (armed_ && link_.heard()) armed_ = false;
  if (!armed_) return inner_.wait(sources, timeoutMs);
  using std::chrono::milliseconds;
  const auto left =
      std::chrono::duration_cast<milliseconds>(due_ - std::chrono::steady_clock::now());
  const int leftMs = static_cast<int>(std::max<milliseconds::rep>(left.count(), 0));
  if (leftMs > 0) inner_.wait(sources, timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs));
  if (link_.heard() || std::chrono::steady_clock::now() < due_) return;
  armed_ = false;
  console_.flush();
  console_.writeError(
      "vorlix: no board has answered yet; /r resets and boots it (without /r or /b the server "
      "waits for a Vorlix system that is already running)\n");
}

}  // namespace vx
