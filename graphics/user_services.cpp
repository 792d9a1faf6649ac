#include "graphics/user_services.h"

#include <algorithm>

#include "core/link.h"
#include "core/protocol.h"
#include "core/terminal_output.h"
#include "core/video_probe.h"
#include "core/video_state.h"
#include "platform/terminal/console.h"
#include "platform/video/dac.h"
#include "platform/video/graphics_library.h"

namespace vx {

void UserServices::serve() {
  int code = link_.functionRead(service::kUser);
  switch (code) {
    case user::kPixelRun:  // y, x, a count and that many colour bytes in a row
      pixelRun();
      break;
    case user::kInitialiseGraphics:  // open graphics; answers maximum x, maximum y, colours
    case user::kInitialiseGraphics2:
    case user::kInitialiseGraphics3:
      initialise();
      break;
    case user::kNoAction:
      break;
    case user::kCloseGraphics:  // back to the text screen
      close();
      break;
    case user::kSetPixel:  // colour, y, x
      setPixel();
      break;
    case user::kDrawLine:  // colour, y2, x2, y1, x1
      drawLine();
      break;
    case user::kIgnoredWord:  // one word read, of no effect
      link_.wordRead();
      break;
    case user::kSetWriteMode:  // copy or exclusive-or drawing
      setWriteMode();
      break;
    case user::kSetPaletteBlock:  // a count and that many bytes into the DAC registers
      setPaletteBlock();
      break;
    case user::kGetPaletteBlock:  // answers a count of bytes from the DAC registers
      getPaletteBlock();
      break;
    default:
      return unknownRequestNotice(console_, "USER", code);
  }
  graphics_.refresh();
}

void UserServices::pixelRun() {
  int16_t y = link_.word16Read();
  int16_t x = link_.word16Read();
  int32_t n = link_.wordRead();  // the count is the whole word
  if (n <= 0) return;
  link_.expectBytes(n);
  if (n > kRunSize) {
    // Too long for the run buffer: consumed and dropped.
    while (n > 0 && !link_.abort) {
      size_t want = std::min<size_t>(static_cast<size_t>(n), run_.size());
      n -= static_cast<int32_t>(link_.blockRead(run_.data(), want));
    }
    return;
  }
  // A run that the link cuts short draws the colours that came: the byte that timed out and
  // those after it were never sent, and the pixels they would have set stay as they are.
  const size_t came = link_.blockRead(run_.data(), static_cast<size_t>(n));
  if (!video_.graphicsMode || came == 0) return;
  int16_t r = row(y);
  graphics_.putPixels(x, r, run_.data(), static_cast<int>(came));
}

void UserServices::initialise() {
  video_.graphicsMode = true;
  maxX_ = maxY_ = -1;
  graphics_.initialise(svgaMode_);
  maxX_ = static_cast<int16_t>(graphics_.maxX());
  maxY_ = static_cast<int16_t>(graphics_.maxY());
  int16_t colours = static_cast<int16_t>(graphics_.maxColour() + 1);
  link_.wordWrite(maxX_);
  link_.wordWrite(maxY_);
  link_.wordWrite(colours);
  videoModeProbe(console_, video_);
  terminal_.clearScreen();  // with the flag set: the graphics screen in the current colours
  applyWriteMode();
}

void UserServices::close() {
  video_.graphicsMode = false;
  graphics_.close();
  videoModeProbe(console_, video_);
}

void UserServices::setPixel() {
  int16_t colour = link_.word16Read();
  int16_t y = link_.word16Read();
  int16_t x = link_.word16Read();
  if (video_.graphicsMode) graphics_.putPixel(x, row(y), colour);
}

void UserServices::drawLine() {
  int16_t colour = link_.word16Read();
  int16_t y2 = link_.word16Read();
  int16_t x2 = link_.word16Read();
  int16_t y1 = link_.word16Read();
  int16_t x1 = link_.word16Read();
  if (!video_.graphicsMode) return;
  graphics_.setDrawingColour(colour);
  graphics_.line(x1, row(y1), x2, row(y2));
}

void UserServices::setWriteMode() {
  writeMode_ = link_.word16Read();
  if (video_.graphicsMode) applyWriteMode();
}

void UserServices::applyWriteMode() {
  if (writeMode_ == 0)
    graphics_.setWriteMode(0);
  else if (writeMode_ == 3)
    graphics_.setWriteMode(1);
}

// Loads DAC registers from 0 up, red, green and blue of each on the link's 0..255 scale. The
// DAC's address counts on modulo 256, so entries past 255 load registers 0, 1, ... again.
void UserServices::setPaletteBlock() {
  int16_t n = link_.word16Read();
  if (n <= 0) return;
  int kept = std::min<int>(n, kPaletteSize);
  link_.expectBytes(n);
  // A timeout abandons the rest of the request: only the entries read whole are loaded.
  int got = 0;
  for (int i = 0; i < n && !link_.abort; ++i) {
    int b = link_.byteRead();
    if (b < 0) break;
    if (i < kept) palette_[i] = static_cast<uint8_t>(b);
    got = i + 1;
  }
  int k = std::min(kept, got) / 3;
  for (int j = 0; j < k; ++j)
    dac_.set(j, {static_cast<uint8_t>(palette_[3 * j] >> 2),
                 static_cast<uint8_t>(palette_[3 * j + 1] >> 2),
                 static_cast<uint8_t>(palette_[3 * j + 2] >> 2)});
}

void UserServices::getPaletteBlock() {
  int16_t n = link_.word16Read();
  if (n <= 0) return;
  int sent = std::min<int>(n, kPaletteSize);
  int k = sent / 3;
  for (int j = 0; j < k; ++j) {
    Dac::Rgb c = dac_.get(j);
    palette_[3 * j] = static_cast<uint8_t>(c.red << 2);
    palette_[3 * j + 1] = static_cast<uint8_t>(c.green << 2);
    palette_[3 * j + 2] = static_cast<uint8_t>(c.blue << 2);
  }
  // The one or two bytes after the last whole entry carry no register: they go as 0.
  std::fill(palette_.begin() + 3 * k, palette_.begin() + sent, 0);
  for (int i = 0; i < n && !link_.abort; ++i) link_.byteWrite(i < sent ? palette_[i] : 0);
}

}  // namespace vx
