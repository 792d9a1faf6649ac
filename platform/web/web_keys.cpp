/*
 * Translates the browser's key names and modifier bits into the bytes of a PC keystroke. A message
 * from the page is first split by parseKeyMessage; its modifiers and key then serve both isBreak
 * and keyBytes. keyBytes tries function keys, cursor keys and the other named keys before it
 * treats the key as a single character, and an empty result means that nothing was typed. No state
 * is kept between calls.
 */
#include "platform/web/web_keys.h"

#include "platform/terminal/cp437.h"
#include "platform/terminal/pc_keys.h"

namespace vx::web {

namespace {

// The one code point of a UTF-8 string, or -1 when it holds another number of them.
long singleCodePoint(std::string_view s) {
  if (s.empty()) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t extra;
  long c;
  if (p[0] < 0x80) {
    c = p[0];
    extra = 0;
  } else if ((p[0] & 0xE0) == 0xC0) {
    c = p[0] & 0x1F;
    extra = 1;
  } else if ((p[0] & 0xF0) == 0xE0) {
    c = p[0] & 0x0F;
    extra = 2;
  } else if ((p[0] & 0xF8) == 0xF0) {
    c = p[0] & 0x07;
    extra = 3;
  } else {
    return -1;
  }
  // The length must match the lead byte before the loop reads on, which keeps p[i] inside the
  // string. For "é" (C3 A9) extra is 1 and c goes from 3 to (3 << 6) | 0x29 = 0xE9.
  if (s.size() != extra + 1) return -1;
  for (size_t i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return -1;
    c = (c << 6) | (p[i] & 0x3F);
  }
  return c;
}

struct Named {
  std::string_view name;
  pc::CursorKey key;
};

constexpr Named kCursorKeys[] = {
    {"Home", pc::kHome},      {"ArrowUp", pc::kUp},        {"PageUp", pc::kPageUp},
    {"ArrowLeft", pc::kLeft}, {"ArrowRight", pc::kRight},  {"End", pc::kEnd},
    {"ArrowDown", pc::kDown}, {"PageDown", pc::kPageDown}, {"Insert", pc::kInsert},
    {"Delete", pc::kDelete},
};

}  // namespace

std::string keyBytes(std::string_view key, unsigned modifiers) {
  const bool shift = modifiers & kShift, ctrl = modifiers & kCtrl, alt = modifiers & kAlt;
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9') {
    int n = key[1] - '0';
    // "F10" gives 1 * 10 + 0 = 10. A third character that is no digit gives 0, which lets the key
    // fall through to the tests below, while "F13" gives 13 and ends with no bytes.
    if (key.size() == 3) n = key[2] >= '0' && key[2] <= '9' ? n * 10 + (key[2] - '0') : 0;
    // F11 and F12 give their plain codes whatever the modifiers.
    if (n >= 1 && n <= 12)
      return pc::extendedKey(
          pc::functionKeyCode(n, n <= 10 ? pc::strongest(shift, ctrl, alt) : pc::kPlain));
    if (n != 0) return {};
  }
  // Only Ctrl alters a cursor key's code here; Shift and Alt have no effect on it.
  for (const Named& k : kCursorKeys)
    if (key == k.name) return pc::extendedKey(pc::cursorKeyCode(k.key, ctrl));
  if (key == "Enter") return "\r";
  if (key == "Backspace") return "\b";
  if (key == "Tab") return shift ? pc::extendedKey(pc::kShiftTab) : "\t";
  if (key == "Escape") return "\x1b";

  const long c = singleCodePoint(key);
  if (c < 0) return {};  // a name of a key the PC lacks, or of a modifier
  const char lowerAscii =
      c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c < 0x80 ? c : 0);
  // Alt with a character that is neither a letter nor one that altDigitCode knows falls through
  // and gives the character itself.
  if (alt && !ctrl) {
    if (lowerAscii >= 'a' && lowerAscii <= 'z') return pc::extendedKey(pc::letterScanCode(c));
    if (int code = pc::altDigitCode(c); code >= 0) return pc::extendedKey(code);
  }
  if (ctrl && !alt) {
    // Letters map to 1..26 whatever their case: Ctrl+A gives 1 and Ctrl+Z gives 26.
    if (lowerAscii >= 'a' && lowerAscii <= 'z') return std::string(1, lowerAscii - 'a' + 1);
    if (c == '[') return "\x1b";
    if (c == '\\') return "\x1c";
    if (c == ']') return "\x1d";
  }
  // A character (Ctrl and Alt together are AltGr on many keyboards: its character counts).
  if (c < 0x20 || c == 0x7F) return {};
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  const int b = cp437::fromUnicode(static_cast<char32_t>(c));
  if (b < 0) return {};
  return std::string(1, static_cast<char>(b));
}

// keyBytes does not test for the break and gives byte 3 for Ctrl+C, so a caller that wants the
// break must ask here first. Ctrl with Alt is left out because it may be AltGr typing a character.
bool isBreak(std::string_view key, unsigned modifiers) {
  if (key == "Pause" || key == "Cancel") return true;
  return (modifiers & kCtrl) && !(modifiers & kAlt) && (key == "c" || key == "C");
}

bool parseKeyMessage(std::string_view message, unsigned& modifiers, std::string_view& key) {
  size_t space = message.find(' ');
  // The first space is the separator, so the space bar's own message, "0" and two spaces, still
  // yields the key " ". At most two digits may stand before it.
  if (space == 0 || space == std::string_view::npos || space > 2) return false;
  unsigned m = 0;
  for (size_t i = 0; i < space; ++i) {
    if (message[i] < '0' || message[i] > '9') return false;
    m = m * 10 + static_cast<unsigned>(message[i] - '0');
  }
  if (m > 7) return false;
  // key is a view into message and lives no longer than that text. Read it only when the result is
  // true, since it is set before its length is checked.
  key = message.substr(space + 1);
  if (key.empty() || key.size() > 32) return false;
  modifiers = m;
  return true;
}

}  // namespace vx::web
