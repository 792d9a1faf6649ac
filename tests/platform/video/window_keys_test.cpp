// Keys typed into the graphics window become the PC keystroke bytes of the keyboard.

#include <gtest/gtest.h>

#include "platform/video/sdl_keys.h"

namespace vx::test {
namespace {

// Keys without a character of their own give two bytes, a zero and then a code, and modifiers
// choose another code: F1 is 0 3B, with Shift 0 54. F11 does not continue the run that ends with
// F10 at 44, so both ends are checked.
TEST(WindowKeys, KeyPressesGiveThePcCodes) {
  using std::string;
  struct Case {
    SDL_Keycode key;
    uint16_t mod;
    // A two-byte value needs the length argument: built from the literal alone, the string would
    // end at its leading zero and be empty, which here means that the key press gives nothing.
    string bytes;
  } cases[] = {
      {SDLK_RETURN, KMOD_NONE, "\r"},
      {SDLK_KP_ENTER, KMOD_NUM, "\r"},
      {SDLK_BACKSPACE, KMOD_NONE, "\b"},
      {SDLK_TAB, KMOD_NONE, "\t"},
      {SDLK_TAB, KMOD_LSHIFT, string("\0\x0f", 2)},
      {SDLK_ESCAPE, KMOD_NONE, "\x1b"},
      {SDLK_F1, KMOD_NONE, string("\0\x3b", 2)},
      {SDLK_F10, KMOD_NONE, string("\0\x44", 2)},
      {SDLK_F1, KMOD_RSHIFT, string("\0\x54", 2)},
      {SDLK_F10, KMOD_LCTRL, string("\0\x67", 2)},
      {SDLK_F2, KMOD_LALT, string("\0\x69", 2)},
      {SDLK_F11, KMOD_NONE, string("\0\x85", 2)},
      {SDLK_F12, KMOD_NONE, string("\0\x86", 2)},
      {SDLK_HOME, KMOD_NONE, string("\0\x47", 2)},
      {SDLK_HOME, KMOD_LCTRL, string("\0\x77", 2)},
      {SDLK_UP, KMOD_NONE, string("\0\x48", 2)},
      {SDLK_PAGEUP, KMOD_LCTRL, string("\0\x84", 2)},
      {SDLK_LEFT, KMOD_LCTRL, string("\0\x73", 2)},
      {SDLK_RIGHT, KMOD_NONE, string("\0\x4d", 2)},
      {SDLK_END, KMOD_NONE, string("\0\x4f", 2)},
      {SDLK_DOWN, KMOD_NONE, string("\0\x50", 2)},
      {SDLK_PAGEDOWN, KMOD_NONE, string("\0\x51", 2)},
      {SDLK_INSERT, KMOD_NONE, string("\0\x52", 2)},
      {SDLK_DELETE, KMOD_NONE, string("\0\x53", 2)},
      {SDLK_KP_7, KMOD_NONE, string("\0\x47", 2)},  // keypad without Num Lock
      {SDLK_KP_7, KMOD_NUM, ""},                    // with it, the digit comes as text
      {SDLK_q, KMOD_LALT, string("\0\x10", 2)},
      {SDLK_l, KMOD_LALT, string("\0\x26", 2)},
      {SDLK_m, KMOD_RALT, string("\0\x32", 2)},
      {SDLK_1, KMOD_LALT, string("\0\x78", 2)},
      {SDLK_0, KMOD_LALT, string("\0\x81", 2)},
      {SDLK_c, KMOD_LCTRL, "\x03"},
      {SDLK_a, KMOD_NONE, ""},  // ordinary keys come as text input
      {SDLK_LSHIFT, KMOD_LSHIFT, ""},
  };
  // EXPECT, not ASSERT, so one wrong key does not hide the rows after it.
  for (const Case& c : cases)
    EXPECT_EQ(pcKeyBytes(c.key, c.mod), c.bytes) << SDL_GetKeyName(c.key) << " mod " << c.mod;
}

TEST(WindowKeys, TextBecomesCodePage437AndAltLettersHideTheirText) {
  EXPECT_EQ(pcTextBytes("a1 "), "a1 ");
  // Each two-byte UTF-8 sequence becomes one byte: C3 A9 gives 82, C3 9F gives E1.
  EXPECT_EQ(pcTextBytes("\xc3\xa9\xc3\x9f"), "\x82\xe1");  // é ß
  // The whole three-byte sequence is dropped, with no substitute character.
  EXPECT_EQ(pcTextBytes("\xe2\x82\xac"), "");              // € has no PC glyph
  // Alt with a letter already gives its two bytes as a key press, so its text must not count as a
  // second key.
  EXPECT_TRUE(keyHidesText(SDLK_x, KMOD_LALT));
  EXPECT_FALSE(keyHidesText(SDLK_x, KMOD_NONE));
  EXPECT_FALSE(keyHidesText(SDLK_F1, KMOD_LALT));
}

}  // namespace
}  // namespace vx::test
