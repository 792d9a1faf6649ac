#include "platform/video/dac.h"

namespace vx {

namespace {

// The 64-colour table that a VGA loads for its text and 16-colour modes: bits 0, 1, 2 add
// two thirds of blue, green, red; bits 3, 4, 5 one third.
Dac::Rgb sixtyFourColour(int i) {
  auto component = [i](int high, int low) {
    return static_cast<uint8_t>(((i >> high) & 1) * 42 + ((i >> low) & 1) * 21);
  };
  return {component(2, 5), component(1, 4), component(0, 3)};
}

// The default palette of the VGA's 256-colour mode: the 16 standard colours, 16 greys, then
// nine rings of 24 hues (three intensities times three saturations), then eight blacks.
Dac::Rgb twoFiftySixColour(int i) {
  static constexpr uint8_t kStandard[16][3] = {
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
      {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
      {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  static constexpr uint8_t kGreys[16] = {0,  5,  8,  11, 14, 17, 20, 24,
                                         28, 32, 36, 40, 45, 50, 56, 63};
  // The five levels of each ring, from its lowest to its highest component.
  static constexpr uint8_t kLevels[9][5] = {
      {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  if (i < 16) return {kStandard[i][0], kStandard[i][1], kStandard[i][2]};
  if (i < 32) return {kGreys[i - 16], kGreys[i - 16], kGreys[i - 16]};
  if (i >= 248) return {0, 0, 0};
  const uint8_t* l = kLevels[(i - 32) / 24];
  int h = (i - 32) % 24;
  // Round the hue circle from blue: one component rises or falls a level at each step.
  int step = h % 4;
  uint8_t up = l[step], down = l[4 - step], lo = l[0], hi = l[4];
  switch (h / 4) {
    case 0:
      return {up, lo, hi};  // blue to magenta
    case 1:
      return {hi, lo, down};  // magenta to red
    case 2:
      return {hi, up, lo};  // red to yellow
    case 3:
      return {down, hi, lo};  // yellow to green
    case 4:
      return {lo, hi, up};  // green to cyan
    default:
      return {lo, down, hi};  // cyan to blue
  }
}

}  // namespace

Dac::Dac() { loadModeDefaults(false); }

Dac::Rgb Dac::get(int index) const { return regs_[index & 0xFF]; }

void Dac::set(int index, Rgb value) {
  regs_[index & 0xFF] = {static_cast<uint8_t>(value.red & 63),
                         static_cast<uint8_t>(value.green & 63),
                         static_cast<uint8_t>(value.blue & 63)};
  ++generation_;
}

int Dac::attributeRegister(int colour) {
  static constexpr int kMap[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
  return kMap[colour & 15];
}

void Dac::loadModeDefaults(bool colours256) {
  for (int i = 0; i < 256; ++i) {
    if (colours256)
      regs_[i] = twoFiftySixColour(i);
    else
      regs_[i] = i < 64 ? sixtyFourColour(i) : Rgb{0, 0, 0};
  }
  ++generation_;
}

}  // namespace vx
