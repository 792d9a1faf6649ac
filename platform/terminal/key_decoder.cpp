/*
 * Turns the bytes that a terminal sends for keys into the codes of a PC keyboard, with termkey
 * cutting the sequences apart. KeyDecoder::feed pushes bytes into termkey, and drain takes the
 * keys out and has them appended to the caller's queue as characters, named keys or function keys.
 * A sequence cut off by the end of the input stays in termkey between calls, until more bytes
 * complete it or finish() forces it out. splitCursorReply stands apart and keeps no state: it
 * separates a terminal's answers from the keys typed around them.
 */
#include "platform/terminal/key_decoder.h"

#include <termkey.h>

#include "platform/terminal/cp437.h"
#include "platform/terminal/pc_keys.h"

namespace vx {

namespace {

using pc::kAlt;
using pc::kCtrl;
using pc::kPlain;
using pc::kShift;
using pc::Modifier;

// Reduces a chord to a single modifier, since the key codes looked up below take only one.
Modifier strongest(int modifiers) {
  return pc::strongest(modifiers & TERMKEY_KEYMOD_SHIFT, modifiers & TERMKEY_KEYMOD_CTRL,
                       modifiers & TERMKEY_KEYMOD_ALT);
}

// The two bytes belong together: a reader that takes the 0 must take the next byte as the scan
// code.
void extended(std::deque<uint8_t>& keys, int scanCode) {
  keys.push_back(0);
  keys.push_back(static_cast<uint8_t>(scanCode));
}

struct EditKey {
  TermKeySym sym;
  pc::CursorKey key;
};
// Find and Select count as Home and End because termkey gives those names to ESC [ 1 ~ and ESC [ 4
// ~, which many terminals send for Home and End.
const EditKey kEditKeys[] = {
    {TERMKEY_SYM_UP, pc::kUp},         {TERMKEY_SYM_DOWN, pc::kDown},
    {TERMKEY_SYM_LEFT, pc::kLeft},     {TERMKEY_SYM_RIGHT, pc::kRight},
    {TERMKEY_SYM_HOME, pc::kHome},     {TERMKEY_SYM_FIND, pc::kHome},
    {TERMKEY_SYM_END, pc::kEnd},       {TERMKEY_SYM_SELECT, pc::kEnd},
    {TERMKEY_SYM_PAGEUP, pc::kPageUp}, {TERMKEY_SYM_PAGEDOWN, pc::kPageDown},
    {TERMKEY_SYM_INSERT, pc::kInsert}, {TERMKEY_SYM_DELETE, pc::kDelete},
};

struct KeypadKey {
  TermKeySym sym;
  char c;
};
const KeypadKey kKeypadKeys[] = {
    {TERMKEY_SYM_KP0, '0'},     {TERMKEY_SYM_KP1, '1'},      {TERMKEY_SYM_KP2, '2'},
    {TERMKEY_SYM_KP3, '3'},     {TERMKEY_SYM_KP4, '4'},      {TERMKEY_SYM_KP5, '5'},
    {TERMKEY_SYM_KP6, '6'},     {TERMKEY_SYM_KP7, '7'},      {TERMKEY_SYM_KP8, '8'},
    {TERMKEY_SYM_KP9, '9'},     {TERMKEY_SYM_KPENTER, '\r'}, {TERMKEY_SYM_KPPLUS, '+'},
    {TERMKEY_SYM_KPMINUS, '-'}, {TERMKEY_SYM_KPMULT, '*'},   {TERMKEY_SYM_KPDIV, '/'},
    {TERMKEY_SYM_KPCOMMA, ','}, {TERMKEY_SYM_KPPERIOD, '.'}, {TERMKEY_SYM_KPEQUALS, '='},
};

void symbolKey(TermKeySym sym, Modifier m, std::deque<uint8_t>& keys) {
  switch (sym) {
    case TERMKEY_SYM_BACKSPACE:
    case TERMKEY_SYM_DEL:  // the terminal's DEL (127) is the Backspace key
      keys.push_back(8);
      return;
    case TERMKEY_SYM_TAB:
      if (m == kShift)
        extended(keys, pc::kShiftTab);
      else
        keys.push_back(9);
      return;
    case TERMKEY_SYM_ENTER:
      keys.push_back(13);
      return;
    case TERMKEY_SYM_ESCAPE:
      if (m == kAlt) keys.push_back(27);  // Esc Esc
      keys.push_back(27);
      return;
    case TERMKEY_SYM_SPACE:
      keys.push_back(' ');
      return;
    default:
      break;
  }
  // Only Ctrl changes an editing key's code; with Shift or Alt the key gives its plain code.
  for (const EditKey& k : kEditKeys)
    if (k.sym == sym) return extended(keys, pc::cursorKeyCode(k.key, m == kCtrl));
  for (const KeypadKey& k : kKeypadKeys)
    if (k.sym == sym) return keys.push_back(static_cast<uint8_t>(k.c));
  // Keys the PC keyboard does not have (Begin, Help, ...) give nothing.
}

// Alt is settled first, since it may turn the key into a plain one with an Esc before it. If the
// character then has no code, the Esc alone remains.
void characterKey(long c, Modifier m, bool raw, std::deque<uint8_t>& keys) {
  if (m == kAlt) {
    if (int scan = pc::letterScanCode(c); scan >= 0) return extended(keys, scan);
    if (int code = pc::altDigitCode(c); code >= 0) return extended(keys, code);
    keys.push_back(27);  // Alt with any other key: Esc, then the key, as the terminal sent it
    m = kPlain;
  }
  if (m == kCtrl) {
    if (c == ' ' || c == '@') return extended(keys, pc::kCtrlAt);
    // The low five bits make the control byte: Ctrl+C is 0x63 & 0x1F = 3, Ctrl+[ is 0x5B & 0x1F =
    // 27. Ctrl with a character outside these ranges, such as a digit, falls through and gives the
    // character itself.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= '_'))
      return keys.push_back(static_cast<uint8_t>(c & 0x1F));
  }
  if (c >= 0 && c < 0x80) return keys.push_back(static_cast<uint8_t>(c));
  // Without UTF-8 the character is the terminal's own byte, so it passes unconverted.
  if (raw) {
    if (c <= 0xFF) keys.push_back(static_cast<uint8_t>(c));
    return;
  }
  if (int b = cp437::fromUnicode(static_cast<char32_t>(c)); b >= 0)
    keys.push_back(static_cast<uint8_t>(b));
  // A character without a code page 437 glyph gives nothing.
}

}  // namespace

// NOTERMIOS keeps termkey away from the terminal's modes. If both attempts fail, tk_ stays empty
// and feed() passes bytes on undecoded.
KeyDecoder::KeyDecoder(const std::string& termType, bool utf8) {
  int flags = (utf8 ? TERMKEY_FLAG_UTF8 : TERMKEY_FLAG_RAW) | TERMKEY_FLAG_NOTERMIOS;
  if (!termType.empty()) tk_.reset(termkey_new_abstract(termType.c_str(), flags));
  if (!tk_) tk_.reset(termkey_new_abstract("vt100", flags));  // the built-in sequences alone
  linuxConsole_ = termType.rfind("linux", 0) == 0;
}

void KeyDecoder::FreeTermKey::operator()(TermKey* tk) const { termkey_destroy(tk); }

// Without termkey nothing is ever held back, hence 0.
int KeyDecoder::waitMs() const { return tk_ ? termkey_get_waittime(tk_.get()) : 0; }

void KeyDecoder::feed(const uint8_t* data, size_t n, std::deque<uint8_t>& keys) {
  if (!tk_) {
    keys.insert(keys.end(), data, data + n);
    return;
  }
  while (n > 0) {
    size_t taken = termkey_push_bytes(tk_.get(), reinterpret_cast<const char*>(data), n);
    if (taken == 0) {
      drain(keys, true);  // the buffer is full of one unfinished sequence
      taken = termkey_push_bytes(tk_.get(), reinterpret_cast<const char*>(data), n);
      if (taken == 0) return;
    }
    data += taken;
    n -= taken;
    // Not forced: a sequence split between two reads, or a lone Esc that may begin one, waits for
    // its next bytes.
    drain(keys, false);
  }
}

void KeyDecoder::finish(std::deque<uint8_t>& keys) {
  if (tk_) drain(keys, true);
}

// Needs tk_ to be set; both callers check it. With `force`, termkey reads an incomplete sequence
// as it stands, so a waiting Esc becomes the Escape key. unfinished_ ends up true only when bytes
// are still waiting for more.
void KeyDecoder::drain(std::deque<uint8_t>& keys, bool force) {
  const bool raw = termkey_get_flags(tk_.get()) & TERMKEY_FLAG_RAW;
  unfinished_ = false;
  for (;;) {
    TermKeyKey key;
    TermKeyResult r =
        force ? termkey_getkey_force(tk_.get(), &key) : termkey_getkey(tk_.get(), &key);
    if (r == TERMKEY_RES_AGAIN) {
      unfinished_ = true;
      return;
    }
    if (r != TERMKEY_RES_KEY) return;
    Modifier m = strongest(key.modifiers);
    switch (key.type) {
      case TERMKEY_TYPE_UNICODE:
        characterKey(key.code.codepoint, m, raw, keys);
        break;
      case TERMKEY_TYPE_KEYSYM:
        symbolKey(key.code.sym, m, keys);
        break;
      case TERMKEY_TYPE_FUNCTION: {
        int n = key.code.number;
        if (n > 12 && m == kPlain) {
          // Terminals number the modified function keys on: xterm's F13..F24 are Shift+F1..
          // F12, then Ctrl, Ctrl+Shift, Alt, Alt+Shift; the Linux console's F13..F20 are
          // Shift+F3..F10 (its Shift+F1 and F2 are F11 and F12).
          static const Modifier xtermGroups[] = {kShift, kCtrl, kCtrl, kAlt, kAlt};
          if (linuxConsole_) {
            if (n <= 20) {
              m = kShift;
              n -= 10;
            }
          } else if (n <= 72) {
            // F25 gives group (25 - 13) / 12 = 1, Ctrl, and number 24 % 12 + 1 = 1: Ctrl+F1.
            // Taking 1 off before the remainder keeps F24 at 12 instead of 0.
            m = xtermGroups[(n - 13) / 12];
            n = (n - 1) % 12 + 1;
          }
        }
        if (int code = pc::functionKeyCode(n, m); code >= 0) extended(keys, code);
        break;
      }
      default:
        break;  // mouse events, reports and unknown sequences are not keys
    }
  }
}

// Finds a cursor report (ESC [ row ; column R) and the device attributes answer that ends the
// search; all other bytes are keys, in their order. From "a", ESC [ 5 ; 10 R, "b", ESC [ ? 1 ; 2 c
// come position (4, 9), complete, and the keys "a" and "b".
CursorReply splitCursorReply(const std::vector<uint8_t>& bytes) {
  CursorReply reply;
  const size_t n = bytes.size();
  // Reads at most five digits, so the value cannot overflow; -1 means no digit. A sixth digit
  // fails the check for the separator that follows, and the sequence is no report.
  auto digits = [&](size_t& i) {
    size_t start = i;
    int v = 0;
    while (i < n && bytes[i] >= '0' && bytes[i] <= '9' && i - start < 5)
      v = v * 10 + (bytes[i++] - '0');
    return i > start ? v : -1;
  };
  // Position of the last report seen so far: [begin, end).
  size_t reportBegin = 0, reportEnd = 0, answerBegin = 0, answerEnd = 0;
  bool haveReport = false;
  for (size_t i = 0; i + 1 < n && !reply.complete; ++i) {
    if (bytes[i] != 0x1B || bytes[i + 1] != '[') continue;
    size_t j = i + 2;
    if (j < n && bytes[j] == '?') {
      // Device attributes: ESC [ ? digits and semicolons c
      ++j;
      while (j < n && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
      if (j < n && bytes[j] == 'c') {
        reply.complete = true;
        answerBegin = i;
        answerEnd = j + 1;
      }
      continue;
    }
    int row = digits(j);
    if (row < 0 || j >= n || bytes[j] != ';') continue;
    ++j;
    int column = digits(j);
    if (column < 0 || j >= n || bytes[j] != 'R') continue;
    // The terminal counts from 1, the console from 0; a 0 in the report stays 0. A later report
    // replaces this one, whose bytes then count as keys.
    reply.position = std::make_pair(row > 0 ? row - 1 : 0, column > 0 ? column - 1 : 0);
    haveReport = true;
    reportBegin = i;
    reportEnd = j + 1;
    // Goes on after the R; a failed match moves on by one byte only, so an ESC inside a broken
    // sequence is still found.
    i = j;
  }
  // An answer that was cut short was not matched above, so its bytes land among the keys too.
  for (size_t i = 0; i < n; ++i) {
    if (haveReport && i >= reportBegin && i < reportEnd) continue;
    if (reply.complete && i >= answerBegin && i < answerEnd) continue;
    reply.keys.push_back(bytes[i]);
  }
  return reply;
}

}  // namespace vx
