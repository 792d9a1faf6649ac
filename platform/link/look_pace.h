#pragma once
// How often a link port that cannot be slept on (the ISA adapter's registers, the link
// driver's device) looks at its status while no byte comes. A board in the middle of a
// conversation answers within microseconds to a few hundred of them, far sooner than any sleep
// ends, so for a moment after the last byte moved the port looks again at once (each look
// still passes through the one wait, which takes keys and signals). Then it looks every
// millisecond, and after a long silence less often, so that an idle server costs next to
// nothing while the first byte after the silence is still seen within 10 ms.

#include "platform/system/stop.h"

namespace vx {

class LookPace {
 public:
  // Looks without a sleep for this long after the last byte. A window shorter than the sleep
  // that follows it serves a board that thinks a little longer than the window later than
  // plain 1 ms looks would (measured: a board taking 300 us between requests waited 1.44 ms
  // for each with a window of 300 us, 1.15 ms with 1 ms looks alone); with a window of 1 ms
  // no board is served later than with those looks, and every board that answers within it
  // as fast as by a host that never sleeps. It costs at most this much processor time after
  // each burst of traffic.
  static constexpr long long kSpinMicros = 1000;
  // Bytes that the request in hand says are on their way (expected) are waited for without a
  // sleep for this long: only a board that has stopped in the middle of a request sends them
  // later.
  static constexpr long long kExpectedSpinMicros = 20000;
  // After this long without a byte the looks come every kSlowLookMs.
  static constexpr long long kSlowAfterMicros = 1000000;
  static constexpr int kSlowLookMs = 8;

  // A byte moved (either way) at `nowUs`.
  void moved(long long nowUs) { lastUs_ = nowUs; }

  // How long to sleep before the next look at `nowUs`: 0 for at once.
  int sleepMs(long long nowUs, bool expected = false) const {
    const long long quiet = nowUs - lastUs_;
    if (quiet < (expected ? kExpectedSpinMicros : kSpinMicros)) return 0;
    return quiet < kSlowAfterMicros ? 1 : kSlowLookMs;
  }

  // Looks until `ready()` or for `ms` at the most (or until the server is to stop), sleeping
  // between looks as the pace says: `nowUs()` reads the clock, `pause(ms)` sleeps in the one
  // wait (0: only takes the keys and signals).
  template <typename Ready, typename Now, typename Pause>
  void lookUntil(Ready ready, int ms, bool expected, Now nowUs, Pause pause) const {
    const long long end = nowUs() + 1000LL * ms;
    while (!ready() && !stop::exitRequested()) {
      const long long now = nowUs();
      if (now >= end) return;
      const long long left = (end - now + 999) / 1000;
      const int sleep = sleepMs(now, expected);
      pause(sleep < left ? sleep : static_cast<int>(left));
    }
  }

 private:
  long long lastUs_ = kNever;
  static constexpr long long kNever = -(1LL << 60);
};

}  // namespace vx
