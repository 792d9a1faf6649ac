// Terminal key sequences decoded into PC keystroke bytes, and the cursor position report
// told apart from typed keys; the PC's scan codes that every key mapper shares.

#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/pc_keys.h"

namespace vx::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds the whole input in one call. Whatever the decoder still holds back is then forced out
// through finish(), so a lone Esc comes back as 27 instead of staying pending. The decoder belongs
// to the caller and keeps its state between calls; only the key queue is new each time.
Bytes decode(KeyDecoder& d, std::string_view in) {
  std::deque<uint8_t> keys;
  d.feed(reinterpret_cast<const uint8_t*>(in.data()), in.size(), keys);
  if (d.unfinished()) d.finish(keys);
  return Bytes(keys.begin(), keys.end());
}

// A key with a character gives one byte. A key without one gives two, a 0 and then its scan code,
// so Up is 0, 0x48. The last case checks that such pairs keep their place between plain bytes:
// 'a', 0, 0x48, 'b'.
TEST(KeyDecoder, XtermKeysBecomePcKeystrokes) {
  struct Case {
    const char* name;
    // A std::string rather than a C string, because the Ctrl+@ input is a single zero byte, which
    // would read as an empty string without an explicit length.
    std::string in;
    // Empty when the input must be swallowed without a trace, as for keypad 5 or a character that
    // has no glyph.
    Bytes out;
  } cases[] = {
      {"letters", "aZ1", {'a', 'Z', '1'}},
      {"Enter", "\r", {13}},
      {"Backspace (DEL)", "\x7f", {8}},
      {"Backspace (^H)", "\b", {8}},
      {"Tab", "\t", {9}},
      {"Shift+Tab", "\033[Z", {0, 0x0F}},
      {"lone Esc", "\033", {27}},
      {"Ctrl+A", "\x01", {1}},
      {"Ctrl+Z", "\x1a", {26}},
      {"Ctrl+@", std::string(1, '\0'), {0, 0x03}},
      {"F1", "\033OP", {0, 0x3B}},
      {"F5", "\033[15~", {0, 0x3F}},
      {"F10", "\033[21~", {0, 0x44}},
      {"F11", "\033[23~", {0, 0x85}},
      {"F12", "\033[24~", {0, 0x86}},
      {"Shift+F1", "\033[1;2P", {0, 0x54}},
      {"Shift+F10", "\033[21;2~", {0, 0x5D}},
      {"Ctrl+F1", "\033[1;5P", {0, 0x5E}},
      {"Ctrl+F10", "\033[21;5~", {0, 0x67}},
      {"Alt+F1", "\033[1;3P", {0, 0x68}},
      {"Alt+F5", "\033[15;3~", {0, 0x6C}},
      {"Up normal", "\033[A", {0, 0x48}},
      {"Up application", "\033OA", {0, 0x48}},
      {"Down", "\033[B", {0, 0x50}},
      {"Right", "\033[C", {0, 0x4D}},
      {"Left", "\033[D", {0, 0x4B}},
      {"Home", "\033[H", {0, 0x47}},
      {"End", "\033[F", {0, 0x4F}},
      {"Home (tmux)", "\033[1~", {0, 0x47}},
      {"End (tmux)", "\033[4~", {0, 0x4F}},
      {"Ins", "\033[2~", {0, 0x52}},
      {"Del", "\033[3~", {0, 0x53}},
      {"PgUp", "\033[5~", {0, 0x49}},
      {"PgDn", "\033[6~", {0, 0x51}},
      {"Ctrl+Left", "\033[1;5D", {0, 0x73}},
      {"Ctrl+Right", "\033[1;5C", {0, 0x74}},
      {"Ctrl+End", "\033[1;5F", {0, 0x75}},
      {"Ctrl+PgDn", "\033[6;5~", {0, 0x76}},
      {"Ctrl+Home", "\033[1;5H", {0, 0x77}},
      {"Ctrl+PgUp", "\033[5;5~", {0, 0x84}},
      {"Alt+q", "\033q", {0, 0x10}},
      {"Alt+P", "\033P", {0, 0x19}},
      {"Alt+a", "\033a", {0, 0x1E}},
      {"Alt+l", "\033l", {0, 0x26}},
      {"Alt+z", "\033z", {0, 0x2C}},
      {"Alt+m", "\033m", {0, 0x32}},
      {"Alt+1", "\0331", {0, 0x78}},
      {"Alt+0", "\0330", {0, 0x81}},
      {"Alt+- is Esc then -", "\033-", {27, '-'}},
      {"keypad 5 (no PC key)", "\033[E", {}},
      {"e acute", "\xC3\xA9", {0x82}},
      {"box corner", "\xE2\x94\x8C", {0xDA}},
      {"no glyph", "\xE2\x82\xAC", {}},
      {"keys in a row", "a\033[Ab", {'a', 0, 0x48, 'b'}},
  };
  // One decoder runs through all the cases in order, so a case that left bytes pending would also
  // spoil the one after it. With true, bytes from 0x80 up are read as UTF-8: C3 A9 is one key,
  // 0x82.
  KeyDecoder d("xterm", true);
  for (const Case& c : cases) EXPECT_EQ(decode(d, c.in), c.out) << c.name;
}

TEST(KeyDecoder, LinuxConsoleAndRawBytes) {
  KeyDecoder linux("linux", true);
  // This console sends F1 to F5 as ESC [ [ and a letter from A to E. The second '[' would end an
  // ordinary control sequence, and the letter would then come out as a typed key.
  EXPECT_EQ(decode(linux, "\033[[A"), (Bytes{0, 0x3B}));
  EXPECT_EQ(decode(linux, "\033[[E"), (Bytes{0, 0x3F}));
  EXPECT_EQ(decode(linux, "\033[25~"), (Bytes{0, 0x56}));  // Shift+F3
  EXPECT_EQ(decode(linux, "\033[1~"), (Bytes{0, 0x47}));

  KeyDecoder raw("xterm", false);  // a terminal that sends bytes, not UTF-8
  // Read as UTF-8, 0xE9 would open a three-byte character and wait for the rest; here each byte is
  // a key by itself.
  EXPECT_EQ(decode(raw, "\xE9\xFF"), (Bytes{0xE9, 0xFF}));
}

TEST(KeyDecoder, AnUnfinishedSequenceWaitsForItsRest) {
  KeyDecoder d("xterm", true);
  std::deque<uint8_t> keys;
  // Calls feed() directly because decode() would finish the pending sequence and hide the state
  // checked here.
  d.feed(reinterpret_cast<const uint8_t*>("\033["), 2, keys);
  EXPECT_TRUE(d.unfinished());
  EXPECT_GT(d.waitMs(), 0);
  EXPECT_TRUE(keys.empty());
  // The decoder joins this piece to the ESC [ it kept, which makes ESC [ 21~, F10. The queue was
  // still empty, so it must now hold exactly that one key.
  d.feed(reinterpret_cast<const uint8_t*>("21~"), 3, keys);
  EXPECT_FALSE(d.unfinished());
  EXPECT_EQ(Bytes(keys.begin(), keys.end()), (Bytes{0, 0x44}));

  // Many keys at once (a paste) are all kept.
  std::string paste(1000, 'x');
  EXPECT_EQ(decode(d, paste).size(), 1000u);
}

// The codes of the PC keyboard as its keyboard service returns them after the 0 byte.
TEST(PcKeys, ScanCodesOfThePcKeyboard) {
  using namespace pc;
  // The codes come in runs. F1 to F10 take ten in a row for each modifier, so Shift+F10 is 0x54 +
  // 9 = 0x5D. F11 and F12 go in pairs from 0x85: plain, Shift, Ctrl, Alt. Alt+0 follows Alt+9,
  // although '0' sorts before '1' as a character. Ctrl+PgUp, 0x84, stands apart from the other
  // Ctrl cursor keys at 0x73 to 0x77.
  struct Case {
    const char* name;
    // Just the second byte of the pair, without the leading 0. For a key that has no code it is
    // -1, which no byte value can equal.
    int code, expected;
  } cases[] = {
      {"F1", functionKeyCode(1, kPlain), 0x3B},
      {"F10", functionKeyCode(10, kPlain), 0x44},
      {"Shift+F1", functionKeyCode(1, kShift), 0x54},
      {"Shift+F10", functionKeyCode(10, kShift), 0x5D},
      {"Ctrl+F1", functionKeyCode(1, kCtrl), 0x5E},
      {"Ctrl+F10", functionKeyCode(10, kCtrl), 0x67},
      {"Alt+F1", functionKeyCode(1, kAlt), 0x68},
      {"Alt+F10", functionKeyCode(10, kAlt), 0x71},
      {"F11", functionKeyCode(11, kPlain), 0x85},
      {"F12", functionKeyCode(12, kPlain), 0x86},
      {"Shift+F11", functionKeyCode(11, kShift), 0x87},
      {"Shift+F12", functionKeyCode(12, kShift), 0x88},
      {"Ctrl+F11", functionKeyCode(11, kCtrl), 0x89},
      {"Ctrl+F12", functionKeyCode(12, kCtrl), 0x8A},
      {"Alt+F11", functionKeyCode(11, kAlt), 0x8B},
      {"Alt+F12", functionKeyCode(12, kAlt), 0x8C},
      {"no F0", functionKeyCode(0, kPlain), -1},
      {"no F13", functionKeyCode(13, kShift), -1},
      {"Alt+Q", letterScanCode('q'), 0x10},
      {"Alt+P", letterScanCode('p'), 0x19},
      {"Alt+A", letterScanCode('a'), 0x1E},
      {"Alt+L", letterScanCode('l'), 0x26},
      {"Alt+Z", letterScanCode('z'), 0x2C},
      {"Alt+M", letterScanCode('m'), 0x32},
      {"Alt+Shift+W", letterScanCode('W'), 0x11},
      {"Alt+; is no letter", letterScanCode(';'), -1},
      {"Alt+1 is no letter", letterScanCode('1'), -1},
      {"Alt+1", altDigitCode('1'), 0x78},
      {"Alt+9", altDigitCode('9'), 0x80},
      {"Alt+0", altDigitCode('0'), 0x81},
      {"Alt+a is no digit", altDigitCode('a'), -1},
      {"Home", cursorKeyCode(kHome, false), 0x47},
      {"Up", cursorKeyCode(kUp, false), 0x48},
      {"PgUp", cursorKeyCode(kPageUp, false), 0x49},
      {"Left", cursorKeyCode(kLeft, false), 0x4B},
      {"Right", cursorKeyCode(kRight, false), 0x4D},
      {"End", cursorKeyCode(kEnd, false), 0x4F},
      {"Down", cursorKeyCode(kDown, false), 0x50},
      {"PgDn", cursorKeyCode(kPageDown, false), 0x51},
      {"Ins", cursorKeyCode(kInsert, false), 0x52},
      {"Del", cursorKeyCode(kDelete, false), 0x53},
      {"Ctrl+Home", cursorKeyCode(kHome, true), 0x77},
      {"Ctrl+PgUp", cursorKeyCode(kPageUp, true), 0x84},
      {"Ctrl+Left", cursorKeyCode(kLeft, true), 0x73},
      {"Ctrl+Right", cursorKeyCode(kRight, true), 0x74},
      {"Ctrl+End", cursorKeyCode(kEnd, true), 0x75},
      {"Ctrl+PgDn", cursorKeyCode(kPageDown, true), 0x76},
      {"Ctrl+Up keeps Up", cursorKeyCode(kUp, true), 0x48},
      {"Ctrl+Down keeps Down", cursorKeyCode(kDown, true), 0x50},
      {"Ctrl+Ins keeps Ins", cursorKeyCode(kInsert, true), 0x52},
      {"Ctrl+Del keeps Del", cursorKeyCode(kDelete, true), 0x53},
      {"Shift+Tab", kShiftTab, 0x0F},
      {"Ctrl+@", kCtrlAt, 0x03},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.name;

  // Alt rules over Ctrl, Ctrl over Shift.
  EXPECT_EQ(strongest(true, true, true), kAlt);
  // The arguments are Shift, Ctrl, Alt in that order, as the result for each combination shows.
  EXPECT_EQ(strongest(true, true, false), kCtrl);
  EXPECT_EQ(strongest(true, false, false), kShift);
  EXPECT_EQ(strongest(false, false, false), kPlain);
  // The length 2 is needed: without it the string would end at its leading zero byte and be empty.
  EXPECT_EQ(extendedKey(0x44), std::string("\0\x44", 2));
}

// In xterm, Shift+F3 is sent as ESC [ 1;2R, the same form as a cursor report, so only its place in
// the input tells them apart. The last one before the attributes answer (ESC [ ? ... c) is the
// position; one before or after that stays among the keys.
TEST(CursorReply, TheLastReportBeforeTheAttributesAnswer) {
  struct Case {
    const char* name;
    std::string in;
    // True once the whole attributes answer has been seen. A position can be known earlier: with
    // the answer cut off at ESC [ ?1, the report already counts, and the cut piece stays in the
    // keys.
    bool complete;
    // Counted from 0, while the terminal's report counts from 1: 12;5 becomes row 11, column 4.
    int row, column;  // -1: no position
    // What remains, in its original order, once the report and the answer are taken out: "ab",
    // report, "c" of the answer, "d" leaves "abd".
    std::string keys;
  } cases[] = {
      {"report alone", "\033[12;5R\033[?1;2c", true, 11, 4, ""},
      {"keys around it", "ab\033[3;80R\033[?62;22cd", true, 2, 79, "abd"},
      {"Shift+F3 typed before", "\033[1;2R\033[7;9R\033[?1;2c", true, 6, 8, "\033[1;2R"},
      {"Shift+F3 typed after", "\033[7;9R\033[?1;2c\033[1;2R", true, 6, 8, "\033[1;2R"},
      {"answer still to come", "\033[7;9R\033[?1", false, 6, 8, "\033[?1"},
      {"nothing yet", "x", false, -1, -1, "x"},
      {"no report", "\033[?1;2c", true, -1, -1, ""},
  };
  for (const Case& c : cases) {
    CursorReply r = splitCursorReply(Bytes(c.in.begin(), c.in.end()));
    EXPECT_EQ(r.complete, c.complete) << c.name;
    // Stands in for an absent position, so that one comparison covers both outcomes. It can't be
    // mistaken for a real one, since rows and columns from 0 up are never negative.
    std::pair<int, int> none{-1, -1};
    EXPECT_EQ(r.position.value_or(none), std::make_pair(c.row, c.column)) << c.name;
    EXPECT_EQ(std::string(r.keys.begin(), r.keys.end()), c.keys) << c.name;
  }
}

}  // namespace
}  // namespace vx::test
