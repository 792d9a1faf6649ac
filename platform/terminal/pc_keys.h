#pragma once
// The PC keyboard's scan codes, which an extended keystroke gives after its 0 byte. The
// terminal's keys, the window's keys and the web page's keys are all mapped through these,
// so each code is written here once. Header-only: the window library compiles it into itself.

#include <string>

namespace vx::pc {

// The modifier that chooses a key's code: the strongest one held, Alt before Ctrl before
// Shift, as the PC keyboard reads them.
enum Modifier { kPlain, kShift, kCtrl, kAlt };

constexpr Modifier strongest(bool shift, bool ctrl, bool alt) {
  return alt ? kAlt : ctrl ? kCtrl : shift ? kShift : kPlain;
}

// The keystroke bytes of an extended key: 0, then its scan code.
inline std::string extendedKey(int scanCode) {
  return std::string{'\0', static_cast<char>(scanCode)};
}

inline constexpr int kShiftTab = 0x0F;
inline constexpr int kCtrlAt = 0x03;  // Ctrl+@: the NUL key

// Function key n (1..12) with a modifier, or -1 for another n.
constexpr int functionKeyCode(int n, Modifier m) {
  constexpr int kF1[] = {0x3B, 0x54, 0x5E, 0x68};  // plain, Shift, Ctrl, Alt; F2..F10 follow
  constexpr int kF11[] = {0x85, 0x87, 0x89, 0x8B};
  constexpr int kF12[] = {0x86, 0x88, 0x8A, 0x8C};
  if (n >= 1 && n <= 10) return kF1[m] + n - 1;
  if (n == 11) return kF11[m];
  if (n == 12) return kF12[m];
  return -1;
}

// The scan code of a letter key (either case), which Alt with the letter gives; -1 for
// another character.
constexpr int letterScanCode(long c) {
  constexpr const char* kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  constexpr int kFirst[] = {0x10, 0x1E, 0x2C};
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  for (int r = 0; r < 3; ++r)
    for (int i = 0; kRows[r][i]; ++i)
      if (kRows[r][i] == c) return kFirst[r] + i;
  return -1;
}

// The code of Alt with a digit key of the top row; -1 for another character.
constexpr int altDigitCode(long c) {
  if (c >= '1' && c <= '9') return 0x78 + static_cast<int>(c - '1');
  if (c == '0') return 0x81;
  return -1;
}

// The keys of the cursor block. Ctrl changes the code of some; the others keep theirs.
enum CursorKey { kHome, kUp, kPageUp, kLeft, kRight, kEnd, kDown, kPageDown, kInsert, kDelete };

constexpr int cursorKeyCode(CursorKey k, bool ctrl) {
  constexpr struct {
    int plain, ctrl;
  } kCodes[] = {
      {0x47, 0x77}, {0x48, 0x48}, {0x49, 0x84}, {0x4B, 0x73}, {0x4D, 0x74},
      {0x4F, 0x75}, {0x50, 0x50}, {0x51, 0x76}, {0x52, 0x52}, {0x53, 0x53},
  };
  return ctrl ? kCodes[k].ctrl : kCodes[k].plain;
}

}  // namespace vx::pc
