#pragma once
// Sleeping until there is something to do: link input, a key, window events or a signal.

namespace vx {

// Something that must be serviced while the server sleeps (the graphics window's events).
class EventPump {
 public:
  virtual ~EventPump() = default;
  // How long the server may sleep before pump() must run again; -1 when it needs nothing.
  virtual int pumpIntervalMs() = 0;
  virtual void pump() = 0;
  // A descriptor whose events must run pump() too (the web screen's sockets), or -1.
  virtual int descriptor() { return -1; }
};

class EventWait {
 public:
  // kLinkHangUp watches the link for its peer's going away only (its data do not end the
  // sleep): a closed link then ends the server with the link's error. kBreak: a break ends
  // the sleep too (the idle loop's; a read key waits on).
  enum : unsigned { kLink = 1, kKeyboard = 2, kLinkHangUp = 4, kBreak = 8 };
  virtual ~EventWait() = default;
  // Sleeps (in the one wait, platform/system/wait.h) until one of the sources may have something or
  // the timeout passes (-1: no limit); runs the pump when it is due. Shows the gathered screen
  // output and then flushes the link output first. The keyboard source also ends the sleep
  // when an unfinished key sequence is due; without it, keys typed meanwhile are taken by the
  // key watch as in every other wait.
  // A terminating signal (SIGTERM, SIGHUP, SIGQUIT) throws ExitRequest{128 + signal}, a stop
  // asked for by a hotkey meanwhile its own ExitRequest; a link whose peer has gone, watched
  // with kLinkHangUp, throws the link's HostError.
  virtual void wait(unsigned sources, int timeoutMs) = 0;
  virtual void setPump(EventPump* pump) = 0;
  // Runs the pump if it is due, without sleeping: keeps the window alive while the link is
  // too busy for the server ever to sleep.
  virtual void pumpIfDue() {}
};

}  // namespace vx
