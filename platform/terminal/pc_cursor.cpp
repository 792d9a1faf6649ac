#include "platform/terminal/pc_cursor.h"

#include <algorithm>

namespace vx {

void PcCursor::setSize(int columns, int rows) {
  columns_ = std::max(columns, 1);
  rows_ = std::max(rows, 1);
  set(row_, column_);
}

void PcCursor::set(int row, int column) {
  row_ = std::clamp(row, 0, rows_ - 1);
  column_ = std::clamp(column, 0, columns_ - 1);
}

void PcCursor::text(const uint8_t* data, size_t n, Cells* cells) {
  if (!cells) return advance(n);
  for (size_t i = 0; i < n; ++i) put(data[i], cells);
}

// As n single steps that wrap: each wrap goes down a row, and the rows below the bottom one
// scroll.
void PcCursor::wrapAfter(size_t n) {
  const long long column = column_ + static_cast<long long>(n);
  row_ = static_cast<int>(std::min<long long>(row_ + column / columns_, rows_ - 1));
  column_ = static_cast<int>(column % columns_);
}

void PcCursor::put(uint8_t b, Cells* cells) {
  if (cells) cells->put(column_, row_, b);
  if (++column_ >= columns_) {
    column_ = 0;
    lineFeed(cells);
  }
}

void PcCursor::lineFeed(Cells* cells) {
  if (row_ + 1 < rows_)
    ++row_;
  else if (cells)
    cells->scrollUp();
}

void PcCursor::control(uint8_t b, Cells* cells) {
  switch (b) {
    case 7:  // the bell draws nothing
      return;
    case 8:
      if (column_ > 0) --column_;
      return;
    case 9:  // blanks to the next multiple of eight, or to the end of the row
      do put(' ', cells);
      while (column_ % 8 != 0);
      return;
    case 10:
      column_ = 0;
      return lineFeed(cells);
    case 13:
      column_ = 0;
      return;
    default:  // drawn as the code page's glyph
      return put(b, cells);
  }
}

int PcCursor::parameter(std::string_view parameters, size_t i, int otherwise) {
  size_t start = 0;
  for (size_t k = 0; k < i; ++k) {
    start = parameters.find(';', start);
    if (start == std::string_view::npos) return otherwise;
    ++start;
  }
  if (start >= parameters.size() || parameters[start] == ';') return otherwise;
  int value = 0;
  for (size_t k = start; k < parameters.size() && parameters[k] >= '0' && parameters[k] <= '9'; ++k)
    value = std::min(value * 10 + (parameters[k] - '0'), 99999);
  return value;
}

bool PcCursor::move(const Sequence& s) {
  if (s.c1 || !s.intermediates.empty()) return false;
  if (s.kind == Sequence::Kind::kEscape) {
    if (s.final == '7') {
      savedRow_ = row_;
      savedColumn_ = column_;
      return true;
    }
    if (s.final == '8') {
      set(savedRow_, savedColumn_);
      return true;
    }
    return false;
  }
  if (s.kind != Sequence::Kind::kControl) return false;
  // Private sequences (a marker < = > ? leading the parameters) are not the driver's.
  const std::string_view p = s.parameters;
  if (!p.empty() && p[0] >= '<') return false;
  auto n = [&] { return std::max(parameter(p, 0, 1), 1); };
  switch (s.final) {
    case 'H':  // row;column, 1-based
    case 'f':
      set(parameter(p, 0, 1) - 1, parameter(p, 1, 1) - 1);
      return true;
    case 'A':
      set(row_ - n(), column_);
      return true;
    case 'B':
      set(row_ + n(), column_);
      return true;
    case 'C':
      set(row_, column_ + n());
      return true;
    case 'D':
      set(row_, column_ - n());
      return true;
    case 'J':  // the erase of the whole display homes the cursor
      if (parameter(p, 0, 0) != 2) return false;
      set(0, 0);
      return true;
    case 's':
      savedRow_ = row_;
      savedColumn_ = column_;
      return true;
    case 'u':
      set(savedRow_, savedColumn_);
      return true;
    default:
      return false;
  }
}

}  // namespace vx
