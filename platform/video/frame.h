#pragma once
// The graphics screen's picture: one colour index per pixel, and the colours they show.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/video/dac.h"

namespace vx {

struct Frame {
  int width = 0, height = 0;
  bool colours256 = false;      // 256-colour mode; else the 16-colour mode
  std::vector<uint8_t> pixels;  // width * height colour indexes, row by row from the top
  uint64_t generation = 0;      // changes whenever a pixel may have changed

  int colours() const { return colours256 ? 256 : 16; }
  uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The DAC value that each colour index of the frame shows: register c in the 256-colour
// modes, the attribute map's register in the 16-colour mode (entries 16..255 unused).
inline std::array<Dac::Rgb, 256> shownColours(const Frame& frame, const Dac& dac) {
  std::array<Dac::Rgb, 256> out{};
  for (int c = 0; c < frame.colours(); ++c)
    out[c] = dac.get(frame.colours256 ? c : Dac::attributeRegister(c));
  return out;
}

}  // namespace vx
