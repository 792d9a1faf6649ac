#include "graphics/pixel_graphics.h"

#include <algorithm>
#include <cstdlib>

#include "platform/terminal/console.h"
#include "platform/video/graphics_screen.h"

namespace vx {

namespace {

struct Mode {
  int width, height;
  bool colours256;
  int videoMode;
};

// Automatic detection finds the VGA's 640 x 480 in 16 colours; option v picks a row of the
// SVGA modes.
Mode modeFor(int svgaMode) {
  switch (svgaMode) {
    case 0:
      return {320, 200, true, 0x13};
    case 1:
      return {640, 400, true, 0x100};
    case 2:
      return {640, 480, true, 0x101};
    case 3:
      return {800, 600, true, 0x103};
    case 4:
      return {1024, 768, true, 0x105};
    default:
      return {640, 480, false, 0x12};
  }
}

}  // namespace

void PixelGraphics::initialise(int svgaMode) {
  Mode mode = modeFor(svgaMode);
  frame_.width = mode.width;
  frame_.height = mode.height;
  frame_.colours256 = mode.colours256;
  frame_.pixels.assign(static_cast<std::size_t>(mode.width) * mode.height, 0);
  ++frame_.generation;
  text_.emplace(frame_);
  // The mode set loads the mode's colours into the DAC, as on a VGA.
  dac_.loadModeDefaults(mode.colours256);
  // A fresh start: drawing in the largest colour on black, copy mode.
  colour_ = maxColour();
  background_ = 0;
  xor_ = false;
  open_ = true;
  console_.setGraphicsMode(mode.videoMode);
  if (screen_) screen_->open(frame_, dac_);
}

void PixelGraphics::close() {
  if (!open_) return;
  if (snapshot_) snapshot_->write(frame_, dac_);
  open_ = false;
  if (screen_) screen_->close();
  console_.setGraphicsMode(-1);
  dac_.loadModeDefaults(false);  // back to the text mode's colours
}

void PixelGraphics::finish() {
  if (!open_) return;
  if (snapshot_) snapshot_->write(frame_, dac_);
  if (screen_) screen_->close();
  open_ = false;
  console_.setGraphicsMode(-1);  // nothing is drawn on the graphics screen any more
}

void PixelGraphics::clearDevice() {
  if (!open_) return;
  std::fill(frame_.pixels.begin(), frame_.pixels.end(), mask(background_));
  ++frame_.generation;
}

void PixelGraphics::putPixel(int x, int y, int colour) {
  if (!open_ || x < 0 || y < 0 || x >= frame_.width || y >= frame_.height) return;
  frame_.pixels[static_cast<std::size_t>(y) * frame_.width + x] = mask(colour);
  ++frame_.generation;
}

void PixelGraphics::putPixels(int x, int y, const uint8_t* colours, int n) {
  // A run whose x coordinates wrap around the 16-bit range goes pixel by pixel.
  if (x < 0 || x + n > 32768) return GraphicsLibrary::putPixels(x, y, colours, n);
  if (!open_ || y < 0 || y >= frame_.height || x >= frame_.width || n <= 0) return;
  int shown = std::min(n, frame_.width - x);
  uint8_t* row = frame_.pixels.data() + static_cast<std::size_t>(y) * frame_.width + x;
  const uint8_t colourMask = mask(0xFF);  // taken once: the row's stores cannot change it
  for (int j = 0; j < shown; ++j) row[j] = static_cast<uint8_t>(colours[j] & colourMask);
  ++frame_.generation;
}

// Bresenham's line: every pixel between the end points once, both end points included, so
// that an exclusive-or line drawn twice takes itself away again. Pixels off the screen are
// clipped one by one.
void PixelGraphics::line(int x1, int y1, int x2, int y2) {
  if (!open_) return;
  int x = static_cast<int16_t>(x1), y = static_cast<int16_t>(y1);
  int xe = static_cast<int16_t>(x2), ye = static_cast<int16_t>(y2);
  int dx = std::abs(xe - x), sx = x < xe ? 1 : -1;
  int dy = -std::abs(ye - y), sy = y < ye ? 1 : -1;
  int err = dx + dy;
  uint8_t c = mask(colour_);
  for (;;) {
    plot(x, y, c);
    if (x == xe && y == ye) break;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  ++frame_.generation;
}

void PixelGraphics::setRgbPalette(int colour, int red, int green, int blue) {
  // The DAC keeps the top 6 bits of each component.
  dac_.set(colour,
           {static_cast<uint8_t>((red & 0xFF) >> 2), static_cast<uint8_t>((green & 0xFF) >> 2),
            static_cast<uint8_t>((blue & 0xFF) >> 2)});
}

void PixelGraphics::refresh() {
  if (open_ && screen_) screen_->refresh();
}

}  // namespace vx
