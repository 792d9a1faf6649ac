#pragma once
// Text on the graphics screen, as the video BIOS writes it in a graphics mode: cells 8 pixels
// wide and 16 rows high (8 in a 200-line mode), each glyph in the foreground colour over the
// background colour, and a scroll that moves the whole picture up by one text row.

#include <cstdint>

#include "graphics/glyph_font.h"
#include "graphics/text_surface.h"
#include "platform/video/frame.h"

namespace vx {

class GraphicsText : public TextSurface {
 public:
  // Works on the frame as it is now; call again (or construct anew) after a mode change.
  explicit GraphicsText(Frame& frame) : frame_(frame), font_(fontFor(frame)) {}

  // 8 x 8 cells on a screen of 200 lines, 8 x 16 on every other.
  static GlyphFont fontFor(const Frame& frame) {
    return frame.height <= 200 ? GlyphFont::small() : GlyphFont::large();
  }

  int columns() const override { return frame_.width / 8; }
  int rows() const override { return frame_.height / font_.height; }
  int cellHeight() const { return font_.height; }

  // The attribute's foreground (bits 0..3) over its background (bits 4..6); the blink bit
  // means nothing on the graphics screen.
  void put(int column, int row, uint8_t c, uint8_t attribute) override;
  void fill(int top, int left, int bottom, int right, uint8_t attribute) override;
  void scrollUp(uint8_t attribute) override;

  // Character c in colour `foreground` over `background` (frame colour indexes).
  void draw(int column, int row, uint8_t c, uint8_t foreground, uint8_t background);
  // The cells of the rectangle (clipped) in one colour, as the BIOS's scroll in a graphics
  // mode fills them.
  void fillColour(int top, int left, int bottom, int right, uint8_t colour);

 private:
  uint8_t mask(int colour) const { return static_cast<uint8_t>(colour & (frame_.colours() - 1)); }

  Frame& frame_;
  GlyphFont font_;
};

}  // namespace vx
