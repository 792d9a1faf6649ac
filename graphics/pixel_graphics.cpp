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

// The colours of a run into a row of the frame, each kept to the mode's colour bits: in blocks
// of a fixed length, whose loop the compiler makes vector instructions of (the run and the
// frame never overlap), and the last few pixels one by one.
constexpr std::size_t kBlock = 32;

void copyBlock(uint8_t* __restrict to, const uint8_t* __restrict from, uint8_t colourMask) {
  for (std::size_t j = 0; j < kBlock; ++j) to[j] = static_cast<uint8_t>(from[j] & colourMask);
}

void copyMasked(uint8_t* to, const uint8_t* from, std::size_t n, uint8_t colourMask) {
  std::size_t j = 0;
  for (; j + kBlock <= n; j += kBlock) copyBlock(to + j, from + j, colourMask);
  for (; j < n; ++j) to[j] = static_cast<uint8_t>(from[j] & colourMask);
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
  if (!open_ || y < 0 || y >= frame_.height || n <= 0) return;
  // Pixel j lands in column int16_t(x + j): the run's columns count up from x and wrap around
  // the 16-bit range every 65536 pixels. The pieces of the run on the screen are where they
  // pass columns 0 .. width - 1, starting at each j whose column is 0.
  const long x0 = static_cast<int16_t>(x);
  const uint8_t colourMask = mask(0xFF);
  uint8_t* row = frame_.pixels.data() + static_cast<std::size_t>(y) * frame_.width;
  bool drawn = false;
  for (long atZero = -x0; atZero < n; atZero += 65536) {
    long first = std::max(0L, atZero), last = std::min<long>(n, atZero + frame_.width);
    if (first >= last) continue;
    copyMasked(row + (first - atZero), colours + first, static_cast<std::size_t>(last - first),
               colourMask);
    drawn = true;
  }
  if (drawn) ++frame_.generation;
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
