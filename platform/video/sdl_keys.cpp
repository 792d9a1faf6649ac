/*
 * Translates SDL key presses and text input into PC keystroke bytes. A press goes to pcKeyBytes,
 * which tries function keys, then cursor keys, editing keys, and Alt and Ctrl combinations; an
 * empty result leaves the character to text input. That text goes through pcTextBytes, while
 * keyHidesText tells which presses must have their following text suppressed. The functions keep
 * no state, so the caller has to carry that answer from the press to the text.
 */
#include "platform/video/sdl_keys.h"

#include "platform/terminal/cp437.h"
#include "platform/terminal/pc_keys.h"

namespace vx {

namespace {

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

struct CursorBlockKey {
  SDL_Keycode key;
  pc::CursorKey pc;
};
constexpr CursorBlockKey kCursorKeys[] = {
    {SDLK_HOME, pc::kHome},     {SDLK_UP, pc::kUp},
    {SDLK_PAGEUP, pc::kPageUp}, {SDLK_LEFT, pc::kLeft},
    {SDLK_RIGHT, pc::kRight},   {SDLK_END, pc::kEnd},
    {SDLK_DOWN, pc::kDown},     {SDLK_PAGEDOWN, pc::kPageDown},
    {SDLK_INSERT, pc::kInsert}, {SDLK_DELETE, pc::kDelete},
};

}  // namespace

std::string pcKeyBytes(SDL_Keycode key, uint16_t mod) {
  bool shift = mod & KMOD_SHIFT, ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT;
  // This comes before every lookup, so that keypad 7 without Num Lock becomes Home and is found in
  // kCursorKeys below.
  if (!(mod & KMOD_NUM)) key = keypadAsCursorKey(key);

  if (key >= SDLK_F1 && key <= SDLK_F10) {
    const int n = static_cast<int>(key - SDLK_F1) + 1;
    return pc::extendedKey(pc::functionKeyCode(n, pc::strongest(shift, ctrl, alt)));
  }
  // F11 and F12 give their plain codes whatever the modifiers.
  if (key == SDLK_F11) return pc::extendedKey(pc::functionKeyCode(11, pc::kPlain));
  if (key == SDLK_F12) return pc::extendedKey(pc::functionKeyCode(12, pc::kPlain));
  // Of the modifiers only Ctrl reaches the code here; Shift and Alt leave a cursor key's bytes
  // unchanged.
  for (const CursorBlockKey& k : kCursorKeys)
    if (k.key == key) return pc::extendedKey(pc::cursorKeyCode(k.pc, ctrl));
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return "\r";
    case SDLK_BACKSPACE:
      return "\b";
    case SDLK_TAB:
      return shift ? pc::extendedKey(pc::kShiftTab) : "\t";
    case SDLK_ESCAPE:
      return "\x1b";
    default:
      break;
  }
  // Alt is tested before Ctrl, so Ctrl+Alt with a letter gives the Alt keystroke.
  if (alt && key >= SDLK_a && key <= SDLK_z) return pc::extendedKey(pc::letterScanCode(key));
  if (int code = pc::altDigitCode(key); alt && code >= 0) return pc::extendedKey(code);
  // Letters count from 1: Ctrl+C gives 'c' - 'a' + 1 = 3 and Ctrl+Z gives 26.
  if (ctrl && !alt) {
    // Control characters bring no text input: the key gives them itself.
    if (key >= SDLK_a && key <= SDLK_z) return std::string(1, static_cast<char>(key - SDLK_a + 1));
    if (key == SDLK_LEFTBRACKET) return "\x1b";
    if (key == SDLK_BACKSLASH) return "\x1c";
    if (key == SDLK_RIGHTBRACKET) return "\x1d";
  }
  return {};
}

// The letter range has to match the Alt branch of pcKeyBytes, or a letter would arrive twice or be
// lost.
bool keyHidesText(SDL_Keycode key, uint16_t mod) {
  if (!(mod & KMOD_ALT)) return false;
  return (key >= SDLK_a && key <= SDLK_z) || (key >= SDLK_0 && key <= SDLK_9);
}

std::string pcTextBytes(const char* utf8) {
  std::string out;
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
    // A byte that breaks a sequence is not consumed: C3 41 drops C3 and still yields "A". The
    // terminating zero fails the same test, so a truncated sequence cannot run past the end.
    for (int i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) {
        whole = false;
        break;
      }
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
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
