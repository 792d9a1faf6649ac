#pragma once
// Code page 437: the PC's glyphs for the bytes 0x80..0xFF (and those of the control bytes).

#include <cstdint>
#include <string>

namespace vx::cp437 {

// The Unicode code point that the PC shows for a byte 0x80..0xFF.
char32_t toUnicode(uint8_t b);
// Appends the UTF-8 of the glyph of byte b (b itself below 0x80).
void appendUtf8(std::string& out, uint8_t b);
// The character of the glyph that the PC's screen shows for any byte: toUnicode() above 0x7F,
// the dingbats of the control bytes 0x01..0x1F, the house of 0x7F, a blank for 0x00.
char32_t glyphUnicode(uint8_t b);
// The byte whose glyph is the code point, or -1 when code page 437 has none (0x80 and up).
int fromUnicode(char32_t c);

}  // namespace vx::cp437
