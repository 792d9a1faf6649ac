#pragma once
// A screen of character cells, as the video BIOS sees it: the text mode's character and
// attribute cells, or the cells of the graphics screen that a graphics mode writes text into.
//
// An attribute is the PC's text attribute byte: foreground colour in bits 0..3, background
// colour in bits 4..6, blink in bit 7.

#include <cstdint>

namespace vx {

class TextSurface {
 public:
  virtual ~TextSurface() = default;
  virtual int columns() const = 0;
  virtual int rows() const = 0;
  // Character c in the cell at (column, row), 0-based; cells off the screen are left alone.
  virtual void put(int column, int row, uint8_t c, uint8_t attribute) = 0;
  // Blanks the cells from (top, left) to (bottom, right), both included, in the attribute's
  // colours; the rectangle is clipped to the screen.
  virtual void fill(int top, int left, int bottom, int right, uint8_t attribute) = 0;
  // Moves everything up by one row; the bottom row becomes blanks of the attribute.
  virtual void scrollUp(uint8_t attribute) = 0;
};

}  // namespace vx
