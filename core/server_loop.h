#pragma once
// The server loop: takes plain bytes and service requests from the link and dispatches them
// by service class, with the keyboard polled between them; and the break handler. With
// nothing to do in either direction it sleeps until the link or the keyboard has something.
// Whether it is to stop is kept in platform/system/stop.h.

#include <functional>
#include <utility>

namespace vx {

class Link;
class Console;
class EventWait;
class TerminalOutput;
class Messages;

// What the loop hands its work to, given once when the loop is made.
struct ServerLoopHandlers {
  // Handlers of the service classes EXE (1), TERM (2) and USER (3): each reads its request
  // from the link and writes the reply. A class without a handler is noticed like an unknown
  // class.
  std::function<void()> exe, term, user;
  // The keyboard poll, called once per pass; returns whether it took a keystroke.
  std::function<bool()> keyboardPoll;
  // Whether the key queue has room for the next keystroke: while it has none the keys wait
  // unread, and the loop's sleep leaves the keyboard out. Without it there is always room.
  std::function<bool()> keyboardHasRoom;
};

class ServerLoop {
 public:
  ServerLoop(Link& link, TerminalOutput& terminal, Console& console, EventWait& wait,
             Messages& messages, ServerLoopHandlers handlers = {})
      : link_(link),
        terminal_(terminal),
        console_(console),
        wait_(wait),
        messages_(messages),
        handlers_(std::move(handlers)) {}

  // Runs until a break has come (stop::breakRequested), or a stop ends the server.
  void run();
  // One pass; returns whether it found anything to do.
  bool pass();
  void dispatch(int serviceClass);

  // The break handler's body (runs in the signal handler): the first break is noted for the
  // loop to end at the head of its next pass, a second one ends the server at once.
  static void onBreak();

 private:
  void discardPayload(const char* notice);
  bool linkInput();  // whether the link has bytes for this pass

  Link& link_;
  TerminalOutput& terminal_;
  Console& console_;
  EventWait& wait_;
  Messages& messages_;
  const ServerLoopHandlers handlers_;
  bool lookedSinceSleep_ = false;  // the port was asked for input since the last sleep
  int passesWithoutLook_ = 0;
};

}  // namespace vx
