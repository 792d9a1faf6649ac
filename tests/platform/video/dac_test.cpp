// The DAC's colours: its power-on values through the attribute map, the 256-colour modes'
// default palette, and what a set keeps.

#include "platform/video/dac.h"

#include <gtest/gtest.h>

#include "graphics/pixel_graphics.h"
#include "support/fakes.h"

namespace vx::test {
namespace {

TEST(Dac, PowerOnValuesShowTheSixteenColoursThroughTheAttributeMap) {
  Dac dac;
  // The text mode's 64-colour table; the registers above it are black.
  EXPECT_EQ(dac.get(0), (Dac::Rgb{0, 0, 0}));
  EXPECT_EQ(dac.get(1), (Dac::Rgb{0, 0, 42}));
  EXPECT_EQ(dac.get(6), (Dac::Rgb{42, 42, 0}));
  EXPECT_EQ(dac.get(20), (Dac::Rgb{42, 21, 0}));
  EXPECT_EQ(dac.get(56), (Dac::Rgb{21, 21, 21}));
  EXPECT_EQ(dac.get(63), (Dac::Rgb{63, 63, 63}));
  EXPECT_EQ(dac.get(64), (Dac::Rgb{0, 0, 0}));
  EXPECT_EQ(dac.get(255), (Dac::Rgb{0, 0, 0}));
  // Through the attribute map, colours 0..15 are the PC's sixteen colours.
  const Dac::Rgb sixteen[16] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(dac.get(Dac::attributeRegister(c)), sixteen[c]) << c;
}

TEST(Dac, TheTwoFiftySixColourModesLoadTheirDefaultPalette) {
  Dac dac;
  dac.loadModeDefaults(true);
  struct Case {
    int reg;
    Dac::Rgb rgb;
  } cases[] = {{6, {42, 21, 0}},    {8, {21, 21, 21}},  {15, {63, 63, 63}},  {17, {5, 5, 5}},
               {31, {63, 63, 63}},  {32, {0, 0, 63}},   {36, {63, 0, 63}},   {40, {63, 0, 0}},
               {44, {63, 63, 0}},   {48, {0, 63, 0}},   {52, {0, 63, 63}},   {55, {0, 16, 63}},
               {56, {31, 31, 63}},  {80, {45, 45, 63}}, {104, {0, 0, 28}},   {130, {21, 14, 28}},
               {152, {20, 20, 28}}, {179, {12, 0, 16}}, {227, {15, 11, 16}}, {247, {11, 12, 16}},
               {248, {0, 0, 0}}};
  for (const Case& c : cases) EXPECT_EQ(dac.get(c.reg), c.rgb) << c.reg;
  dac.loadModeDefaults(false);
  EXPECT_EQ(dac.get(6), (Dac::Rgb{42, 42, 0}));
}

TEST(Dac, SetKeepsSixBitsAndCountsRegistersModulo256) {
  Dac dac;
  uint32_t before = dac.generation();
  dac.set(257, {0xFF, 64, 3});
  EXPECT_EQ(dac.get(1), (Dac::Rgb{63, 0, 3}));
  EXPECT_NE(dac.generation(), before);
  FakeConsole console;
  PixelGraphics g(dac, console);
  g.setRgbPalette(9, 255, 128, 7);  // the 0..255 scale keeps its top six bits
  EXPECT_EQ(dac.get(9), (Dac::Rgb{63, 32, 1}));
}

}  // namespace
}  // namespace vx::test
