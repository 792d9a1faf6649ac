#pragma once
// Sleeping until there is something to do: link input, a key, window events or a signal.

namespace vx {

// Something that must be serviced wherever the server sleeps (the window's events, the web screen's
// sockets): the one wait (platform/system/wait.h) watches its descriptor and runs pump() when the
// descriptor has input or the interval has passed.
class EventPump {
 public:
  virtual ~EventPump() = default;
  // Where its events show (input on it means pump() is due), or -1 when they show nowhere:
  // then the interval alone says when to look.
  virtual int descriptor() { return -1; }
  // How long the server may sleep before pump() must run even without input on the
  // descriptor (0: at once); -1 when it needs nothing.
  virtual int pumpIntervalMs() = 0;
  // Takes the events that wait (keys go to the console's key queue) and draws what is due.
  // Never waits. May throw ExitRequest (the window's close button).
  virtual void pump() = 0;
};

class EventWait {
 public:
  // kLinkHangUp watches the link for its peer's going away only (its data do not end the
  // sleep): a closed link then ends the server with the link's error. kBreak: a break ends
  // the sleep too (the idle loop's; a read key waits on).
  enum : unsigned { kLink = 1, kKeyboard = 2, kLinkHangUp = 4, kBreak = 8 };
  virtual ~EventWait() = default;
  // Sleeps (in the one wait, platform/system/wait.h) until one of the sources may have something or
  // the timeout passes (-1: no limit); the screen's events are taken meanwhile. Shows the gathered
  // screen output and then flushes the link output first. The keyboard source also ends the sleep
  // when an unfinished key sequence is due; without it, keys typed meanwhile are taken by the
  // key watch as in every other wait.
  // A terminating signal (SIGTERM, SIGHUP, SIGQUIT) throws ExitRequest{128 + signal}, a stop
  // asked for by a hotkey meanwhile its own ExitRequest; a link whose peer has gone, watched
  // with kLinkHangUp, throws the link's HostError.
  virtual void wait(unsigned sources, int timeoutMs) = 0;
  // Runs the screen's pump if it is due, without sleeping: keeps the window alive while the
  // link is too busy for the server ever to sleep.
  virtual void pumpIfDue() {}
};

}  // namespace vx
