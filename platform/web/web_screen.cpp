#include "platform/web/web_screen.h"

#include <signal.h>

#include <algorithm>

#include "platform/system/wait.h"
#include "platform/terminal/console.h"
#include "platform/web/web_keys.h"
#include "platform/web/web_page.h"

namespace vx {

namespace {

// The shortest time between two pictures to a viewer, and the longest between two looks at
// the sockets while the board keeps the server busy.
constexpr int kFrameMs = 16;
constexpr int kServiceMs = 50;

long long nowMs() { return monotonicMicros() / 1000; }

}  // namespace

WebScreen::WebScreen(Console& console, TextPicture& text, const Dac& dac,
                     const web::Address& address)
    : console_(console),
      text_(text),
      textDac_(dac),
      frame_(&text.frame()),
      dac_(&dac),
      server_(address, web::kPage) {
  console_.windowKeys(true);  // keys come from the page
  console_.writeError("screen: " + server_.url() + "\n");
}

void WebScreen::open(const Frame& frame, const Dac& dac) {
  frame_ = &frame;
  dac_ = &dac;
  showingText_ = false;
}

void WebScreen::close() {
  frame_ = &text_.frame();
  dac_ = &textDac_;
  showingText_ = true;
}

void WebScreen::refresh() {
  if (nowMs() >= nextPumpMs_) pump();
}

void WebScreen::notePicture() {
  if (frame_ == noted_ && frame_->generation == notedPixels_ && dac_->generation() == notedDac_)
    return;
  noted_ = frame_;
  notedPixels_ = frame_->generation;
  notedDac_ = dac_->generation();
  ++picture_;
}

int WebScreen::pumpIntervalMs() {
  const long long now = nowMs();
  int due = server_.msUntilTimeout();
  if (server_.viewers() == 0) return due;
  if (showingText_) due = shorterTimeout(due, text_.update(now));
  notePicture();
  if (server_.waiting(picture_))
    due = shorterTimeout(due, static_cast<int>(std::max(0LL, nextFrameMs_ - now)));
  return due;
}

void WebScreen::pump() {
  const long long now = nowMs();
  server_.service([this](std::string_view message) { key(message); });
  // While viewers watch, a busy board lets the sockets be looked at once per frame time.
  nextPumpMs_ = now + (server_.viewers() ? kFrameMs : kServiceMs);
  if (server_.viewers() == 0 || now < nextFrameMs_) return;
  if (showingText_) text_.update(now);
  notePicture();
  if (!server_.waiting(picture_)) return;
  server_.publish(*frame_, picture_, web::coloursOf(*frame_, *dac_));
  nextFrameMs_ = now + kFrameMs;
}

void WebScreen::key(std::string_view message) {
  unsigned modifiers = 0;
  std::string_view name;
  if (!web::parseKeyMessage(message, modifiers, name)) return;
  if (web::isBreak(name, modifiers)) {
    ::raise(SIGINT);  // the page is the whole screen: Ctrl+C is the break, as at the terminal
    return;
  }
  for (char b : web::keyBytes(name, modifiers)) console_.pushKey(static_cast<uint8_t>(b));
}

}  // namespace vx
