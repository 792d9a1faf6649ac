#pragma once
// Where the PC's cursor ends after a text, on a screen of 6 columns and 3 rows: the one table
// that every screen following the cursor is run on (the graphics screen's teletype, the
// cursor followed through a pipe, the server's reply to get cursor position).

#include <string>
#include <vector>

namespace vx::test {

struct PcCursorCase {
  const char* name;
  int startRow, startColumn;  // set before the text, as set cursor position sets it
  std::string text;
  int row, column;
};

inline const std::vector<PcCursorCase>& pcCursorCases() {
  static const std::vector<PcCursorCase> cases = {
      {"plain text", 0, 0, "ab", 0, 2},
      {"a line feed also returns", 0, 0, "ab\ncd", 1, 2},
      {"carriage return", 0, 0, "abc\rX", 0, 1},
      {"the last column wraps at once", 0, 0, "abcdef", 1, 0},
      {"wrap at the bottom scrolls", 0, 0, "a\nb\nc\nd", 2, 1},
      {"the last cell scrolls at once", 0, 0, "\n\nabcdef", 2, 0},
      {"backspace", 0, 0, "ab\b", 0, 1},
      {"backspace stops at the left edge", 0, 0, "\b\bx", 0, 1},
      {"tab to the next multiple of eight, here the end of the row", 0, 0, "a\tb", 1, 1},
      {"a tab in the last column wraps", 1, 5, "\t", 2, 0},
      {"two tabs, each to the end of a row", 0, 2, "\t\t", 2, 0},
      {"the bell does not move", 0, 0, "a\ab", 0, 2},
      {"other control bytes are drawn", 0, 0, "\x01\x02", 0, 2},
      {"a column equal to the width is the last column", 1, 6, "x", 2, 0},
      {"a cursor set beyond both edges", 9, 9, "", 2, 5},
      {"cursor position is 1-based, row first", 0, 0, "\x1b[2;3Hx", 1, 3},
      {"cursor position with f", 0, 0, "\x1b[2;5f", 1, 4},
      {"cursor position defaults to the corner", 0, 0, "ab\x1b[Hx", 0, 1},
      {"cursor position is kept on the screen", 0, 0, "\x1b[9;9Hx", 2, 0},
      {"relative moves", 0, 0, "\x1b[3B\x1b[4Cx\x1b[2Ay\x1b[3Dz", 1, 1},
      {"relative moves stop at the edges", 1, 2, "\x1b[5D\x1b[9A", 0, 0},
      {"and at the right edge", 0, 0, "\x1b[99C", 0, 5},
      {"a move of 0 is a move of 1", 1, 1, "\x1b[0C", 1, 2},
      {"an escape before a sequence", 0, 0, "a\x1b\x1b[2Cx", 0, 4},
      {"erase in line does not move", 0, 0, "abcdefghijklmnopq\x1b[2;3H\x1b[K", 1, 2},
      {"erase of the whole display homes", 0, 0, "abcdefghijklmnopq\x1b[2J", 0, 0},
      {"erase to the end of the display does not", 1, 3, "\x1b[J", 1, 3},
      {"save and restore", 0, 0, "ab\x1b[s\x1b[3;1Hc\x1b[ud", 0, 3},
      {"save and restore, the older way", 0, 0,
       "ab\x1b"
       "7\n\x1b"
       "8d",
       0, 3},
      {"private sequences are not the driver's", 0, 0, "\x1b[?25lab", 0, 2},
      {"a sequence cut by a control byte", 0, 0, "\x1b[2\ra", 0, 1},
  };
  return cases;
}

}  // namespace vx::test
