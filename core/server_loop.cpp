#include "core/server_loop.h"

#include <algorithm>
#include <cstring>

#include "core/link.h"
#include "core/link_tap.h"
#include "core/messages.h"
#include "core/protocol.h"
#include "core/terminal_output.h"
#include "platform/link/link_port.h"
#include "platform/system/event_wait.h"
#include "platform/system/signals.h"
#include "platform/system/stop.h"
#include "platform/terminal/console.h"

namespace vx {

void ServerLoop::onBreak() {
  if (stop::breakRequested()) {
    signals::writeAsync("Break pressed again...\n");
    signals::exitNow(0);
  }
  stop::noteBreak();
  signals::writeAsync("Break pressed...\n");
}

void ServerLoop::run() {
  signals::installBreak(&ServerLoop::onBreak);
  while (!stop::breakRequested()) {
    stop::check();  // a terminating signal, or the stop hotkey typed while a wait lasted
    if (!pass() && !stop::breakRequested()) {
      // Nothing came in either direction: the replies go out (or time out), then the loop
      // sleeps until the link or the keyboard has something (or the window needs its events
      // pumped). Keys that the queue has no room for wait unread: then only the link can
      // wake the loop.
      // A link port or keyboard whose input the sleep would show is not asked first.
      if (LinkTap* tap = link_.tap()) tap->idle();
      link_.flush();
      const bool room = !handlers_.keyboardHasRoom || handlers_.keyboardHasRoom();
      const bool linkIdle = link_.port().watch().showsNextInput || !link_.dataReady();
      if (linkIdle && !(room && console_.keyWaiting())) {
        const unsigned sources = EventWait::kLink | EventWait::kBreak;
        wait_.wait(room ? sources | EventWait::kKeyboard : sources, -1);
        lookedSinceSleep_ = false;
      }
    }
  }
}

// A port that holds nothing, and whose next input the sleep would show, is asked for more
// only once between sleeps: passes kept busy by the keyboard alone (or by a request that took
// the last byte the port held) go on to the sleep, which shows the link's input, with the
// replies out first. A long run of such passes still looks now and then.
bool ServerLoop::linkInput() {
  constexpr int kPassesBetweenLooks = 64;
  if (lookedSinceSleep_ && link_.port().watch().showsNextInput &&
      ++passesWithoutLook_ < kPassesBetweenLooks)
    return false;
  passesWithoutLook_ = 0;
  lookedSinceSleep_ = true;
  return link_.dataReady();
}

bool ServerLoop::pass() {
  link_.abort = false;
  bool busy = false;
  if (linkInput()) {
    busy = true;
    // The plain bytes that the link holds already go to terminal output as one run.
    std::span<const uint8_t> held = link_.held();
    size_t plain = 0;
    if (!held.empty()) {
      const void* escape = std::memchr(held.data(), service::kEscape, held.size());
      plain = escape ? static_cast<size_t>(static_cast<const uint8_t*>(escape) - held.data())
                     : held.size();
    }
    if (plain > 0) {
      terminal_.output(held.first(plain));
      link_.consume(plain);
      if (LinkTap* tap = link_.tap()) [[unlikely]]
        tap->plainText(plain);
    } else {
      int b = link_.byteRead();
      if (b == service::kEscape) {
        // The class follows at once, and after every class that the board may wait on (stop,
        // EXE, TERM, USER) so does at least one byte more: a port that fetches bytes by count
        // asks for both together. After a literal 0xFF, which is text, that byte may not come.
        link_.expectBytes(1, 1);
        const int serviceClass = link_.byteRead();
        TappedRequest traced(link_.tap(), serviceClass);
        try {
          dispatch(serviceClass);
        } catch (const LinkPeerGone&) {
          // The board that the request came from has gone while it waited on the server (for
          // a key); a link that its peers call serves the next one.
          link_.abort = false;
        }
      } else {
        terminal_.output(static_cast<uint8_t>(b));
        if (LinkTap* tap = link_.tap()) [[unlikely]]
          tap->plainText(1);
      }
    }
  }
  // A keyboard that had nothing a moment ago is not looked at again on every pass: the console
  // gives that finding again.
  if (handlers_.keyboardPoll && handlers_.keyboardPoll()) busy = true;
  if (busy) wait_.pumpIfDue();
  return busy;
}

void ServerLoop::discardPayload(const char* notice) {
  int32_t n = link_.wordRead();
  uint8_t scratch[4096];
  while (n > 0 && !link_.abort) {
    size_t want = std::min<size_t>(static_cast<size_t>(n), sizeof scratch);
    n -= static_cast<int32_t>(link_.blockRead(scratch, want));
  }
  console_.write(notice);  // shows at the next flush
}

void ServerLoop::dispatch(int serviceClass) {
  switch (serviceClass) {
    case service::kStopServer: {  // end the server with the exit code that follows
      int code = link_.byteRead();
      messages_.serverExit(code & 0xFF);
    }
    case service::kExe:  // files, commands, clock and directories
      if (handlers_.exe) return handlers_.exe();
      break;
    case service::kTerm:  // terminal
      if (handlers_.term) return handlers_.term();
      break;
    case service::kUser:  // graphics
      if (handlers_.user) return handlers_.user();
      break;
    case service::kForthCommand:  // counted payload, dropped
      return discardPayload("<forth command ignored>");
    case service::kTransparentData:  // counted payload, dropped
      return discardPayload("<transparent data ignored>");
    case service::kLiteral:  // the data byte 0xFF, doubled on the link
      return terminal_.output(0xFF);
    default:
      break;
  }
  unknownRequestNotice(console_, "SERVER", serviceClass);
}

}  // namespace vx
