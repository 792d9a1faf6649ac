#include "core/server_loop.h"

#include <string>

#include "core/link.h"
#include "core/terminal_output.h"
#include "platform/console.h"
#include "platform/event_wait.h"
#include "platform/signals.h"
#include "startup/messages.h"

namespace vx {

volatile std::sig_atomic_t ServerLoop::stopFlag = 0;

void ServerLoop::onBreak() {
  if (stopFlag) {
    signals::writeAsync("Break pressed again...\n");
    signals::exitNow(0);
  }
  stopFlag = 1;
  signals::writeAsync("Break pressed...\n");
}

void ServerLoop::run() {
  signals::installBreak(&ServerLoop::onBreak);
  while (!stopFlag) {
    signals::checkTermination();
    if (!pass() && !stopFlag) {
      // Nothing came in either direction: sleep until the link or the keyboard has
      // something (or the window needs its events pumped).
      if (!link_.dataReady() && !console_.keyWaiting())
        wait_.wait(EventWait::kLink | EventWait::kKeyboard, -1);
    }
  }
}

bool ServerLoop::pass() {
  link_.abort = false;
  bool busy = false;
  if (link_.dataReady()) {
    busy = true;
    int b = link_.byteRead();
    if (b == 0xFF)
      dispatch(link_.byteRead());
    else
      terminal_.output(static_cast<uint8_t>(b));
  }
  if (keyboardPoll && keyboardPoll()) busy = true;
  if (busy) wait_.pumpIfDue();
  return busy;
}

void ServerLoop::discardPayload(const char* notice) {
  int32_t n = link_.wordRead();
  while (n > 0 && !link_.abort) {
    link_.byteRead();
    --n;
  }
  std::string text(notice);
  console_.write(text.data(), text.size());  // shows at the next flush
}

void ServerLoop::dispatch(int serviceClass) {
  switch (serviceClass) {
    case 0: {
      int code = link_.byteRead();
      messages_.serverExit(code & 0xFF);
    }
    case 1:
      if (exe) return exe();
      break;
    case 2:
      if (term) return term();
      break;
    case 3:
      if (user) return user();
      break;
    case 4:
      return discardPayload("<forth command ignored>");
    case 5:
      return discardPayload("<transparent data ignored>");
    case 0xFF:
      return terminal_.output(0xFF);
    default:
      break;
  }
  std::string notice = "<SERVER:" + std::to_string(serviceClass) + ">";
  console_.write(notice.data(), notice.size());
  console_.flush();
}

}  // namespace vx
