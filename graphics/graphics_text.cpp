#include "graphics/graphics_text.h"

#include <algorithm>
#include <cstring>

namespace vx {

namespace {

// For each byte of a glyph row, eight bytes: 0xFF where the pixel is set (bit 7 first).
struct RowMasks {
  uint64_t mask[256];
  RowMasks() {
    for (int b = 0; b < 256; ++b) {
      uint8_t bytes[8];
      for (int x = 0; x < 8; ++x) bytes[x] = (b & (0x80 >> x)) ? 0xFF : 0x00;
      std::memcpy(&mask[b], bytes, 8);
    }
  }
};
const RowMasks kRowMasks;

}  // namespace

void GraphicsText::put(int column, int row, uint8_t c, uint8_t attribute) {
  draw(column, row, c, attribute & 0x0F, (attribute >> 4) & 0x07);
}

void GraphicsText::fill(int top, int left, int bottom, int right, uint8_t attribute) {
  fillColour(top, left, bottom, right, (attribute >> 4) & 0x07);
}

void GraphicsText::draw(int column, int row, uint8_t c, uint8_t foreground, uint8_t background) {
  if (column < 0 || row < 0 || column >= columns() || row >= rows()) return;
  const uint8_t fg = mask(foreground), bg = mask(background);
  const uint8_t* glyph = font_.glyph(c);
  uint8_t* p = frame_.pixels.data() + static_cast<size_t>(row) * font_.height * frame_.width +
               static_cast<size_t>(column) * 8;
  // A whole row of the cell at once: the foreground where the glyph is set, else the
  // background.
  const uint64_t fg8 = 0x0101010101010101ull * fg, bg8 = 0x0101010101010101ull * bg;
  for (int y = 0; y < font_.height; ++y, p += frame_.width) {
    const uint64_t m = kRowMasks.mask[glyph[y]];
    const uint64_t pixels = (fg8 & m) | (bg8 & ~m);
    std::memcpy(p, &pixels, 8);
  }
  ++frame_.generation;
}

void GraphicsText::fillColour(int top, int left, int bottom, int right, uint8_t colour) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows() - 1);
  right = std::min(right, columns() - 1);
  if (top > bottom || left > right) return;
  const uint8_t c = mask(colour);
  const size_t width = static_cast<size_t>(right - left + 1) * 8;
  for (int y = top * font_.height; y < (bottom + 1) * font_.height; ++y)
    std::memset(frame_.pixels.data() + static_cast<size_t>(y) * frame_.width + left * 8, c, width);
  ++frame_.generation;
}

void GraphicsText::scrollUp(uint8_t attribute) {
  // Only the lines that hold whole text rows move; a remainder below them stays as it is.
  const size_t rowBytes = static_cast<size_t>(font_.height) * frame_.width;
  const int n = rows();
  if (n <= 0) return;
  std::memmove(frame_.pixels.data(), frame_.pixels.data() + rowBytes, rowBytes * (n - 1));
  fill(n - 1, 0, n - 1, columns() - 1, attribute);
}

}  // namespace vx
