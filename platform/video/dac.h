#pragma once
// The colour DAC: 256 registers of three 6-bit components, shared by the graphics screen and
// the TERM palette functions.

#include <cstdint>

namespace vx {

class Dac {
 public:
  struct Rgb {
    uint8_t red, green, blue;  // 0..63 each
    bool operator==(const Rgb&) const = default;
  };

  Dac();  // the VGA's power-on values (those of the colour text mode)

  // Register numbers are taken modulo 256, as the DAC's address register counts.
  Rgb get(int index) const;
  void set(int index, Rgb value);  // components are cut to 6 bits
  // The register that colour c (0..15) shows in the 16-colour mode (the VGA's default
  // attribute map: 0..5, 20, 7, 56..63).
  static int attributeRegister(int colour);
  // Loads the registers as a VGA's mode set does: the 64-colour table of the text and
  // 16-colour modes (registers 64..255 black), or the default palette of the 256-colour modes.
  void loadModeDefaults(bool colours256);
  // Changes at every set, so that a screen knows when to redraw.
  uint32_t generation() const { return generation_; }

  // A 6-bit component on the 0..255 scale of a screen.
  static uint8_t to8Bit(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

 private:
  Rgb regs_[256];
  uint32_t generation_ = 0;
};

}  // namespace vx
