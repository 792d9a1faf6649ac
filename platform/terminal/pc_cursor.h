#pragma once
// The PC's cursor on a screen of character cells, as the video BIOS's teletype and the ANSI
// console driver move it: printable bytes (and the control bytes that are not the teletype's
// own) are drawn at the cursor and advance it, wrapping as soon as the last column is written;
// CR, LF (a line end as the PC's text streams write it, so also a return), BS, the bell, and
// the tab (blanks up to the next multiple of eight); a line feed or a wrap on the bottom row
// scrolls the screen. The driver's sequences move it: cursor position (ESC [ r ; c H and f),
// the relative moves (A, B, C, D), save and restore (ESC [ s and u, ESC 7 and 8), and the
// erase of the whole display homes it. A cursor set off the screen is kept on it.
//
// The one model for every screen that follows the PC's cursor: the graphics screen's
// teletype, which draws the cells, and the cursor followed through the output where the
// terminal cannot be asked, which draws nothing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/terminal/text_tokens.h"

namespace vx {

class PcCursor {
 public:
  // What the cursor's moves do to the cells of a screen, where there is one.
  class Cells {
   public:
    virtual ~Cells() = default;
    virtual void put(int column, int row, uint8_t b) = 0;
    virtual void scrollUp() = 0;
  };

  // The screen's size; the cursor is kept on it.
  void setSize(int columns, int rows);
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int row() const { return row_; }
  int column() const { return column_; }
  void set(int row, int column);

  // Bytes drawn as glyphs, each at the cursor (cells: none where nothing is drawn).
  void text(const uint8_t* data, size_t n, Cells* cells);
  // n glyphs where nothing is drawn: the cursor moves as text() would move it, in one step.
  void advance(size_t n) {
    if (column_ + static_cast<long long>(n) < columns_)  // the common case, without a wrap
      column_ += static_cast<int>(n);
    else
      wrapAfter(n);
  }
  void control(uint8_t b, Cells* cells);
  // A sequence that reached the screen; true when it is one of the driver's cursor moves.
  bool sequence(const Sequence& s) {
    // Most sequences are renditions: they are passed by at once.
    if (s.kind == Sequence::Kind::kControl && s.final == 'm') return false;
    return move(s);
  }

  // The i-th parameter of a control sequence as a number, `otherwise` when it is empty or
  // missing.
  static int parameter(std::string_view parameters, size_t i, int otherwise);

 private:
  void wrapAfter(size_t n);
  bool move(const Sequence& s);
  void put(uint8_t b, Cells* cells);
  void lineFeed(Cells* cells);

  int columns_ = 80, rows_ = 25;
  int row_ = 0, column_ = 0;
  int savedRow_ = 0, savedColumn_ = 0;
};

}  // namespace vx
