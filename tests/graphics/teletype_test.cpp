// Console output onto a screen of cells: the teletype's line ends, wrap and scroll, and the
// escape sequences of the ANSI console driver, on a small grid that shows each cell.

#include "graphics/teletype.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vx::test {
namespace {

// A screen of cells in memory: characters and attributes.
class CellGrid : public TextSurface {
 public:
  // Untouched cells hold '.' with attribute 0, while erasing and scrolling leave spaces, so an
  // expected row such as "d     " tells a blanked cell from one that was never written.
  CellGrid(int columns, int rows)
      : columns_(columns),
        rows_(rows),
        chars(rows, std::string(columns, '.')),
        attributes(rows, std::vector<int>(columns, 0)) {}
  int columns() const override { return columns_; }
  int rows() const override { return rows_; }
  // There is no clipping here: the caller must pass a cell inside the grid. fill() cuts its
  // rectangle to the grid before it calls this.
  void put(int column, int row, uint8_t c, uint8_t attribute) override {
    chars[row][column] = static_cast<char>(c);
    attributes[row][column] = attribute;
  }
  // All four bounds are inclusive. On a 6 x 3 grid, fill(1, 2, 9, 9, a) blanks rows 1 to 2 and
  // columns 2 to 5; a rectangle with top below bottom touches nothing.
  void fill(int top, int left, int bottom, int right, uint8_t attribute) override {
    for (int r = std::max(top, 0); r <= std::min(bottom, rows_ - 1); ++r)
      for (int c = std::max(left, 0); c <= std::min(right, columns_ - 1); ++c)
        put(c, r, ' ', attribute);
  }
  // Dropping the first row and appending one keeps both vectors at rows_ entries, so row indices
  // stay valid after any number of scrolls.
  void scrollUp(uint8_t attribute) override {
    chars.erase(chars.begin());
    chars.push_back(std::string(columns_, ' '));
    attributes.erase(attributes.begin());
    attributes.push_back(std::vector<int>(columns_, attribute));
    ++scrolls;
  }

  int columns_, rows_;
  std::vector<std::string> chars;
  std::vector<std::vector<int>> attributes;
  int scrolls = 0;
};

struct Screen {
  // The teletype is given the address of this object's own grid, so a copied Screen would still
  // write to the grid of the one it was copied from. The grid is declared first and is therefore
  // destroyed last.
  explicit Screen(int columns = 6, int rows = 3) : grid(columns, rows) { tty.setSurface(&grid); }
  void write(std::string_view s) {
    tty.write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  CellGrid grid;
  Teletype tty;
};

TEST(Teletype, LineEndsWrapAndScroll) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> rows;
    int row, column, scrolls;
  };
  // The tab case ends early: from column 1 of a six-column row the next multiple of eight is
  // beyond the edge, so five blanks fill the row, the cursor wraps to column 0, and the tab stops
  // there. That puts 'b' at the start of row 1, not at its third cell.
  const Case cases[] = {
      {"plain text", "ab", {"ab....", "......", "......"}, 0, 2, 0},
      {"a line feed also returns", "ab\ncd", {"ab....", "cd....", "......"}, 1, 2, 0},
      {"carriage return", "abc\rX", {"Xbc...", "......", "......"}, 0, 1, 0},
      // The PC wraps as soon as the last column is written.
      {"wrap", "abcdef", {"abcdef", "......", "......"}, 1, 0, 0},
      {"wrap at the bottom scrolls", "a\nb\nc\nd", {"b.....", "c.....", "d     "}, 2, 1, 1},
      {"the last cell scrolls at once", "\n\nabcdef", {"......", "abcdef", "      "}, 2, 0, 1},
      {"backspace moves back, erasing nothing", "ab\b", {"ab....", "......", "......"}, 0, 1, 0},
      {"backspace stops at the left edge", "\b\bx", {"x.....", "......", "......"}, 0, 1, 0},
      {"backspace erases as terminal output sends it",
       "ab\b \b",
       {"a ....", "......", "......"},
       0,
       1,
       0},
      {"tab fills to the next multiple of eight", "a\tb", {"a     ", "b.....", "......"}, 1, 1, 0},
      {"the bell draws nothing", "a\ab", {"ab....", "......", "......"}, 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.write(c.text);
    EXPECT_EQ(s.grid.chars, c.rows);
    EXPECT_EQ(s.tty.row(), c.row);
    EXPECT_EQ(s.tty.column(), c.column);
    EXPECT_EQ(s.grid.scrolls, c.scrolls);
  }
}

TEST(Teletype, ControlBytesOtherThanTheTeletypesOwnAreDrawn) {
  Screen s(8, 2);
  // The explicit length is needed because the fourth byte is zero and would otherwise end the
  // string. The form feed (0x0C) is drawn like the others and does not clear the screen.
  s.write(std::string("\x01\x0c\x7f\x00\xdb", 5));
  EXPECT_EQ(s.grid.chars[0], std::string("\x01\x0c\x7f\x00\xdb...", 8));
}

TEST(Teletype, CursorAndEraseSequences) {
  struct Case {
    const char* name;
    // A hex escape takes in every hex digit after it, so an ESC followed by '7' or '8' has to be
    // split into two adjacent literals.
    std::string text;
    std::vector<std::string> rows;
    int row, column;
  };
  // Seventeen letters for eighteen cells: one more would wrap at the bottom row and scroll
  // "abcdef" away before the erase under test.
  const std::string fill = "abcdefghijklmnopq";  // all but the last cell
  // The "moves" case shows the limits: three down stops at row 2, 'x' lands in column 4, two up
  // reaches row 0, and 'y' in column 5 wraps to row 1, column 0. Three left then stays at column
  // 0, where 'z' is drawn.
  const Case cases[] = {
      {"cursor position is 1-based, row first", "\x1b[2;3Hx", {"......", "..x...", "......"}, 1, 3},
      {"cursor position defaults to the corner", "ab\x1b[Hx", {"xb....", "......", "......"}, 0, 1},
      // ... and writing the last cell scrolls.
      {"cursor position is kept on the screen", "\x1b[9;9Hx", {"......", ".....x", "      "}, 2, 0},
      {"moves", "\x1b[3B\x1b[4Cx\x1b[2Ay\x1b[3Dz", {".....y", "z.....", "....x."}, 1, 1},
      {"an escape before a sequence", "a\x1b\x1b[2Cx", {"a..x..", "......", "......"}, 0, 4},
      {"erase to the end of the line",
       fill + "\x1b[2;3H\x1b[K",
       {"abcdef", "gh    ", "mnopq."},
       1,
       2},
      {"erase the whole line", fill + "\x1b[2;3H\x1b[2K", {"abcdef", "      ", "mnopq."}, 1, 2},
      {"erase to the end of the screen",
       fill + "\x1b[2;3H\x1b[J",
       {"abcdef", "gh    ", "      "},
       1,
       2},
      {"erase the screen homes the cursor", fill + "\x1b[2J", {"      ", "      ", "      "}, 0, 0},
      {"save and restore", "ab\x1b[s\x1b[3;1Hc\x1b[ud", {"abd...", "......", "c....."}, 0, 3},
      {"save and restore, the older way",
       "ab\x1b"
       "7\n\x1b"
       "8d",
       {"abd...", "......", "......"},
       0,
       3},
      {"private sequences are not the driver's",
       "\x1b[?25lab",
       {"ab....", "......", "......"},
       0,
       2},
      {"a sequence cut by a control byte", "\x1b[2\ra", {"a.....", "......", "......"}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.write(c.text);
    EXPECT_EQ(s.grid.chars, c.rows);
    EXPECT_EQ(s.tty.row(), c.row);
    EXPECT_EQ(s.tty.column(), c.column);
  }
}

TEST(Teletype, SelectGraphicRenditionSetsThePcAttribute) {
  struct Case {
    std::string sequence;
    int attribute;
  };
  const Case cases[] = {
      {"", 0x07},
      {"\x1b[31m", 0x04},             // ECMA-48 red is PC colour 4
      {"\x1b[1;34;42m", 0x29},        // bright blue on green
      {"\x1b[1;37;44m\x1b[m", 0x07},  // the empty rendition resets
      {"\x1b[33m\x1b[0;36m", 0x03},
      {"\x1b[5m", 0x87},        // blink
      {"\x1b[7m", 0x70},        // reverse
      {"\x1b[1;7;31m", 0x48},   // reverse of red, bright: dark grey on red
      {"\x1b[8;32;45m", 0x55},  // hidden: foreground as background
      {"\x1b[1;35m\x1b[22;39m", 0x07},
      {"\x1b[93m", 0x0E},      // bright yellow
      {"\x1b[41;;32m", 0x02},  // an empty parameter is 0
      {"\x1b[4m", 0x07},       // underline: not on a colour screen
  };
  for (const Case& c : cases) {
    Screen s;
    // The drawn 'x' shows that the attribute also reaches the surface, beyond what the teletype
    // reports of itself.
    s.write(c.sequence + "x");
    EXPECT_EQ(s.tty.attribute(), c.attribute) << testing::PrintToString(c.sequence);
    EXPECT_EQ(s.grid.attributes[0][0], c.attribute) << testing::PrintToString(c.sequence);
  }
}

// The rendition's rules one parameter at a time, as the console driver reads them, for the
// teletype's table of them to be checked against: every parameter up to past the table's end,
// from renditions that have each flag set and none.
struct PlainRendition {
  // Colours are kept in PC numbering and flags apart from them, so that 27 or 28 can undo a
  // reverse or hidden without the colours having been lost.
  int foreground = 7, background = 0;
  bool bright = false, blink = false, reverse = false, hidden = false;

  void apply(std::string_view parameters) {
    // ECMA-48 has red in bit 0 and blue in bit 2, the PC the other way round, so the table swaps
    // these bits: 3 (yellow) becomes 6, 6 (cyan) becomes 3.
    static constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    size_t k = 0;
    // The body runs once even for an empty string, giving a single parameter 0, and once more
    // after a trailing ';'. So "1;" sets bright and then resets it.
    for (;;) {
      long p = 0;
      bool digits = true;
      for (; k < parameters.size() && parameters[k] != ';'; ++k) {
        const char c = parameters[k];
        // Digits after the first other character are ignored: "3:1" is 3, not 31. The cap keeps a
        // long number from overflowing and still matches no rule.
        if (digits && c >= '0' && c <= '9')
          p = std::min(p * 10 + (c - '0'), 99999L);
        else
          digits = false;
      }
      // Parameters act in order, so a 0 discards only what came before it: "41;;32" loses the red
      // background and keeps the green foreground.
      if (p == 0) *this = PlainRendition{};
      if (p == 1) bright = true;
      if (p == 2 || p == 22) bright = false;
      if (p == 5 || p == 6) blink = true;
      if (p == 25) blink = false;
      if (p == 7) reverse = true;
      if (p == 27) reverse = false;
      if (p == 8) hidden = true;
      if (p == 28) hidden = false;
      if (p == 39) foreground = 7;
      if (p == 49) background = 0;
      if (p >= 30 && p <= 37) foreground = kPc[p - 30];
      if (p >= 40 && p <= 47) background = kPc[p - 40];
      // This sets the same flag as parameter 1, so a later 22 dims the colour, while a later 30 to
      // 37 changes the colour and leaves it bright.
      if (p >= 90 && p <= 97) foreground = kPc[p - 90], bright = true;
      if (k >= parameters.size()) return;
      ++k;
    }
  }
  int attribute() const {
    int fg = foreground, bg = background;
    // The swap must come before bright is added. Bright reversed red is 0x48; with the 8 added
    // first it would move into the background and set the blink bit, giving 0xC8.
    if (reverse) std::swap(fg, bg);
    if (bright) fg |= 8;
    if (hidden) fg = bg;
    return (blink ? 0x80 : 0) | bg << 4 | fg;
  }
};

TEST(Teletype, EachRenditionParameterDoesWhatTheDriversRulesSay) {
  std::vector<std::string> parameters;
  for (int p = 0; p <= 140; ++p) parameters.push_back(std::to_string(p));
  // Extended colour forms are read as separate parameters: in "38;5;196" only the 5 matches a
  // rule, and it turns blink on.
  for (const char* p : {"", "007", "0031", "3:1", "1:2", "4=1", "1>", "2?;1", "999999999999", "128",
                        "1000", "38;5;196", "48;2;1;2;3", "1;", ";1", ";;", "93;27;7", "5;25"})
    parameters.push_back(p);
  for (const char* start : {"", "1;5;7;8;33;46", "1;36;41", "7;5", "8;92"}) {
    for (const std::string& p : parameters) {
      Teletype tty;
      PlainRendition plain;
      // The start goes in a sequence of its own, so the second one must build on kept state; an
      // empty start is itself a reset.
      const std::string text = std::string("\x1b[") + start + "m\x1b[" + p + "m";
      tty.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      plain.apply(start);
      plain.apply(p);
      EXPECT_EQ(tty.attribute(), plain.attribute()) << start << " then " << p;
    }
  }
}

TEST(Teletype, ScrollAndEraseBlankInTheBackgroundInForce) {
  Screen s;
  // The erase homes the cursor, so on three rows the first two line feeds only move down and the
  // third scrolls. Background 1 under the default foreground 7 gives 0x17.
  s.write("\x1b[44m\x1b[2J\n\n\n");
  EXPECT_EQ(s.grid.attributes[0][0], 0x17);
  EXPECT_EQ(s.grid.attributes[2][5], 0x17);  // the row the scroll brought in
}

TEST(Teletype, WithoutAScreenTheAttributesAreStillFollowed) {
  Teletype tty;
  const std::string text = "\x1b[1;32mhello\n";
  tty.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_EQ(tty.attribute(), 0x0A);
  CellGrid grid(4, 2);
  tty.setCursor(7, 9);
  tty.setSurface(&grid);  // a screen appears: the cursor is kept on it
  EXPECT_EQ(tty.row(), 1);
  EXPECT_EQ(tty.column(), 3);
  // This is the last cell, so writing it scrolls at once: 'z' moves to row 0, and the cell checked
  // below belongs to the row that the scroll blanked in the same attribute.
  tty.write('z');
  EXPECT_EQ(grid.attributes[1][3], 0x0A);
}

// Text written as one piece leaves the cursor where byte after byte would: wrapping at the
// edge, scrolling at the bottom row, from a cursor set beyond the edge too.
TEST(Teletype, APieceMovesTheCursorAsItsBytesWould) {
  // The lengths end a run short of the edge, just past it, exactly at a row's end (400 is five
  // rows of 80), and beyond the bottom row, where the screen has to scroll.
  struct Case {
    int row, column;
    size_t length;
  } cases[] = {{0, 0, 5}, {0, 78, 3}, {3, 0, 400}, {23, 70, 300}, {24, 79, 1}, {2, 90, 170}};
  for (const Case& c : cases) {
    std::string text(c.length, 'x');
    // The carriage return and two letters overwrite the start of the row the run ended on, so a
    // wrong row shows in the characters as well as in the cursor.
    text += "\ryz";
    Screen whole(80, 25), bytewise(80, 25);
    whole.tty.setCursor(c.row, c.column);
    bytewise.tty.setCursor(c.row, c.column);
    whole.write(text);
    for (char ch : text) bytewise.tty.write(static_cast<uint8_t>(ch));
    EXPECT_EQ(whole.tty.row(), bytewise.tty.row()) << c.row << "," << c.column << " " << c.length;
    EXPECT_EQ(whole.tty.column(), bytewise.tty.column())
        << c.row << "," << c.column << " " << c.length;
    EXPECT_EQ(whole.grid.chars, bytewise.grid.chars) << c.row << "," << c.column << " " << c.length;
  }
}

}  // namespace
}  // namespace vx::test
