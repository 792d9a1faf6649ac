#pragma once
// The server's one way of sleeping. Its waits (for link input or for room on the link, for an
// adapter's reply, for a screen, pipe or file that takes nothing, the reset pulse's pauses,
// the idle server's sleep) sleep here, in poll() on the descriptors that its caller needs, the
// signal wake-up pipe, the keyboard and the screen's event source (the window), until a
// deadline. The screen's events are taken as they come, the keys typed meanwhile are taken
// (so that the hotkeys work) or end the sleep, and a stop of the server
// (platform/system/stop.h) ends it at once. The few short sleeps that must not end on a stop,
// or must not take keys, stand apart (docs/architecture.md lists them).

#include <poll.h>

#include <functional>
#include <span>

namespace vx {

class EventPump;

// The shorter of two poll timeouts, where -1 is no limit.
inline int shorterTimeout(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

// The monotonic clock that the waits measure by, in microseconds.
long long monotonicMicros();

// What poll() reports on a descriptor whose peer has gone (a hang-up or an error). A socket
// whose peer only shut its side shows it only when kHangUpEvents is asked for.
#ifdef POLLRDHUP
inline constexpr short kHangUpEvents = POLLRDHUP;
#else
inline constexpr short kHangUpEvents = 0;
#endif
inline constexpr short kHungUp = kHangUpEvents | POLLHUP | POLLERR | POLLNVAL;

// When a wait gives up: a point on the monotonic clock, or never.
class Deadline {
 public:
  static Deadline in(int ms);  // a negative ms: never
  static Deadline never() { return Deadline(); }
  bool passed() const;
  int msLeft() const;  // -1 for never, 0 once passed

 private:
  long long atMs_ = -1;
};

// The console as the waits see it, set by the server once it serves and cleared ({}) before
// its parts go: every wait shows the screen output gathered so far before it sleeps, and
// takes the keys typed meanwhile.
struct ConsoleWatch {
  // Shows the screen output gathered so far.
  std::function<void()> show;
  // Whether keys may be taken now: not while the key queue has no room, or while the keyboard
  // is being polled already. Unset: always.
  std::function<bool()> mayTake;
  // Where keys typed at the terminal show, or -1 for none (no terminal keyboard, or no more
  // keys can come from it).
  std::function<int()> descriptor;
  // Whether keys wait in the console already, with nothing to show on the descriptor (keys
  // that the window's events gave): they are taken, or end the sleep, at once.
  std::function<bool()> queued;
  // How long until an unfinished key sequence is due even without new input; -1 for none.
  std::function<int()> dueMs;
  // Takes the keys that wait (the keyboard poll with its hotkeys). A stop that a hotkey asks
  // for here is noted (stop::ask), not thrown.
  // Returns true when it stopped with keys still waiting (it takes so many at a time).
  std::function<bool()> take;
  // Told when a sleep that watched the keyboard's descriptor ended with no key there: the
  // keyboard has just been looked at.
  std::function<void()> noKeys;
};
void setConsoleWatch(ConsoleWatch watch);

// The screen's event source (the window's, platform/system/event_wait.h), or none (nullptr):
// every wait watches its descriptor, sleeps no longer than its interval, and runs its pump
// when either says so. A stop that the pump asks for (the window's close button) is noted
// (stop::ask), not thrown. The server sets it once the screen is made and clears it before
// the screen goes.
void setEventPump(EventPump* pump);

// Runs the screen's pump when it is due, without sleeping, for a server too busy ever to
// sleep; a stop that the pump asks for is thrown here (stop::check).
void pumpIfDue();

enum class Wake {
  kReady,     // one of the caller's descriptors has an event (its revents say which)
  kKeys,      // keys wait, for a caller that takes them itself (Keys::kWake)
  kTimedOut,  // the deadline passed
  kStopping,  // the server is to stop
};

struct WaitFor {
  // The caller's descriptors; their revents are set when the wait ends. A negative fd is
  // left out.
  std::span<pollfd> fds = {};
  Deadline deadline = Deadline::never();
  // kTake: the keys that come are taken by the key watch and the wait goes on. kWake: they
  // end the wait (kKeys), for a caller that takes them itself (the server loop, read key).
  enum class Keys { kTake, kWake } keys = Keys::kTake;
  // Whether a break ends the wait too. Waits that the request in hand needs to finish (link
  // input, read key) keep waiting; a terminating signal or a stop asked for ends every wait.
  bool breakEnds = true;
};

// Sleeps until one of the descriptors has an event, keys wait (kWake), the deadline passes or
// the server is to stop, whichever comes first; a stop that is already there ends it at once.
Wake waitUntil(const WaitFor& what);

// A sleep of `ms` milliseconds in the one wait, with nothing to watch but the keys and the
// signals: between two looks at the status of a device that cannot be waited on (an adapter's
// registers, the link driver). The keys are taken meanwhile, and a stop of the server ends the
// sleep. With 0 it does not sleep: the keys and the signals are looked at, and it returns.
void pauseMs(int ms);

// Writes all of `n` bytes to a descriptor that may be a pipe, a terminal or a socket nobody
// reads, with writes that never block: as much as the descriptor takes at a time, sleeping in
// waitUntil while it takes nothing. Standard output and error keep their flags (the shell
// shares them): a pipe or terminal is written through a non-blocking description of its own,
// a socket with a non-blocking send; where neither works, in pieces of a pipe's atomic size
// once poll says there is room. Returns how many went: fewer when the descriptor failed or the
// server is to stop.
size_t writeAll(int fd, const char* data, size_t n);

}  // namespace vx
