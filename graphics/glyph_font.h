#pragma once
// The PC's character glyphs: 8 pixels wide, 16 rows (the VGA's text and graphics modes) or 8
// rows (320 x 200). The tables are generated at build time from the console fonts of the
// system (make_glyphs.cpp), so the program carries them and needs no font file.

#include <cstdint>

namespace vx {

extern const uint8_t kGlyphs8x16[256 * 16];
extern const uint8_t kGlyphs8x8[256 * 8];

struct GlyphFont {
  int height;           // rows of a glyph; the width is 8
  const uint8_t* rows;  // 256 glyphs of `height` bytes, bit 7 the leftmost pixel

  const uint8_t* glyph(uint8_t c) const { return rows + c * height; }

  static GlyphFont large() { return {16, kGlyphs8x16}; }
  static GlyphFont small() { return {8, kGlyphs8x8}; }
};

}  // namespace vx
