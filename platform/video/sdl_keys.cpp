/*
 * Translates SDL key presses and text input into the bytes a PC keyboard would give. A press is
 * tried first as a key with a code of its own; an empty result leaves the character to the text
 * input that follows, which is converted from UTF-8. With Alt both may arrive for one key, so a
 * separate test tells the caller to drop the text.
 */
#include "platform/video/sdl_keys.h"

#include "platform/terminal/cp437.h"

namespace vx {

namespace {

// Built from a list of characters because a C string would end at the leading zero; the result is
// two bytes long.
std::string extended(int scanCode) { return std::string{'\0', static_cast<char>(scanCode)}; }

// The PC scan code of a letter key, for Alt with that letter.
int letterScanCode(char c) {
  // Scan codes run on along each keyboard row, so a letter's code is its row's first plus its
  // position: s is second in the row from 0x1E, giving 0x1F.
  static const char* const kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr int kFirst[] = {0x10, 0x1E, 0x2C};
  for (int r = 0; r < 3; ++r)
    for (int i = 0; kRows[r][i]; ++i)
      if (kRows[r][i] == c) return kFirst[r] + i;
  return -1;
}

// Keypad keys without Num Lock are the cursor block's keys.
SDL_Keycode keypadAsCursorKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_KP_7:
      return SDLK_HOME;
    case SDLK_KP_8:
      return SDLK_UP;
    case SDLK_KP_9:
      return SDLK_PAGEUP;
    case SDLK_KP_4:
      return SDLK_LEFT;
    case SDLK_KP_6:
      return SDLK_RIGHT;
    case SDLK_KP_1:
      return SDLK_END;
    case SDLK_KP_2:
      return SDLK_DOWN;
    case SDLK_KP_3:
      return SDLK_PAGEDOWN;
    case SDLK_KP_0:
      return SDLK_INSERT;
    case SDLK_KP_PERIOD:
      return SDLK_DELETE;
    default:
      return key;
  }
}

}  // namespace

std::string pcKeyBytes(SDL_Keycode key, uint16_t mod) {
  bool shift = mod & KMOD_SHIFT, ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT;
  // Done before any key is matched, so that the Ctrl forms below hold for the keypad too. With Num
  // Lock on, the digits match nothing here and come as text input.
  if (!(mod & KMOD_NUM)) key = keypadAsCursorKey(key);

  if (key >= SDLK_F1 && key <= SDLK_F10) {
    int i = static_cast<int>(key - SDLK_F1);
    // When several modifiers are held, Alt wins over Ctrl and Ctrl over Shift. Shift+F3 gives 0x54
    // + 2 = 0x56.
    if (alt) return extended(0x68 + i);
    if (ctrl) return extended(0x5E + i);
    if (shift) return extended(0x54 + i);
    return extended(0x3B + i);
  }
  switch (key) {
    case SDLK_F11:
      return extended(0x85);
    case SDLK_F12:
      return extended(0x86);
    case SDLK_HOME:
      return extended(ctrl ? 0x77 : 0x47);
    case SDLK_UP:
      return extended(0x48);
    case SDLK_PAGEUP:
      return extended(ctrl ? 0x84 : 0x49);
    case SDLK_LEFT:
      return extended(ctrl ? 0x73 : 0x4B);
    case SDLK_RIGHT:
      return extended(ctrl ? 0x74 : 0x4D);
    case SDLK_END:
      return extended(ctrl ? 0x75 : 0x4F);
    case SDLK_DOWN:
      return extended(0x50);
    case SDLK_PAGEDOWN:
      return extended(ctrl ? 0x76 : 0x51);
    case SDLK_INSERT:
      return extended(0x52);
    case SDLK_DELETE:
      return extended(0x53);
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return "\r";
    case SDLK_BACKSPACE:
      return "\b";
    case SDLK_TAB:
      return shift ? extended(0x0F) : "\t";
    case SDLK_ESCAPE:
      return "\x1b";
    default:
      break;
  }
  if (alt && key >= SDLK_a && key <= SDLK_z)
    return extended(letterScanCode(static_cast<char>(key)));
  if (alt && key >= SDLK_1 && key <= SDLK_9) return extended(0x78 + static_cast<int>(key - SDLK_1));
  // Zero follows 9 in the scan codes (0x78 + 9) but precedes 1 in the keycodes, hence its own
  // test.
  if (alt && key == SDLK_0) return extended(0x81);
  if (ctrl && !alt) {
    // Control characters bring no text input: the key gives them itself.
    if (key >= SDLK_a && key <= SDLK_z) return std::string(1, static_cast<char>(key - SDLK_a + 1));
    if (key == SDLK_LEFTBRACKET) return "\x1b";
    if (key == SDLK_BACKSLASH) return "\x1c";
    if (key == SDLK_RIGHTBRACKET) return "\x1d";
  }
  return {};
}

bool keyHidesText(SDL_Keycode key, uint16_t mod) {
  if (!(mod & KMOD_ALT)) return false;
  return (key >= SDLK_a && key <= SDLK_z) || (key >= SDLK_0 && key <= SDLK_9);
}

std::string pcTextBytes(const char* utf8) {
  std::string out;
  // Example: C3 A9 gives 0x03 from the lead byte, then (0x03 << 6) | 0x29 = 0xE9.
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    char32_t c;
    int extra;
    if (*p < 0x80) {
      c = *p;
      extra = 0;
    } else if ((*p & 0xE0) == 0xC0) {
      c = *p & 0x1F;
      extra = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      c = *p & 0x0F;
      extra = 2;
    } else if ((*p & 0xF8) == 0xF0) {
      c = *p & 0x07;
      extra = 3;
    } else {
      ++p;  // not the start of a character
      continue;
    }
    ++p;
    bool whole = true;
    for (int i = 0; i < extra; ++i, ++p) {
      // The string's closing zero fails this test as well, so a character cut off at the end is
      // not read past. The failing byte is not consumed: the outer loop takes it as a possible new
      // start.
      if ((*p & 0xC0) != 0x80) {
        whole = false;
        break;
      }
      c = (c << 6) | (*p & 0x3F);
    }
    if (!whole) continue;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (int b = cp437::fromUnicode(c); b >= 0) {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

}  // namespace vx
