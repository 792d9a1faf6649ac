#pragma once
// The colour DAC: 256 registers of three 6-bit components, shared by the graphics screen and
// the TERM palette functions.

#include <cstdint>

namespace vx {

class Dac {
 public:
  struct Rgb {
    uint8_t red, green, blue;  // 0..63 each
  };

  Dac();  // the VGA's power-on values

  Rgb get(int index) const;
  void set(int index, Rgb value);  // components are cut to 6 bits
  // The register that colour c shows in the 16-colour mode (the VGA's default attribute map).
  static int attributeRegister(int colour);
  // Changes at every set, so that a screen knows when to redraw.
  uint32_t generation() const { return generation_; }

 private:
  Rgb regs_[256];
  uint32_t generation_ = 0;
};

}  // namespace vx
