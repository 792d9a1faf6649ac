/*
 * Keeps a grid of 16-bit cells and renders it into an indexed frame on demand. Writes, scrolls,
 * resizes and cursor changes touch only the stored state and set changed_; update() later redraws
 * the whole picture once, however many changes came before. It also redraws when the blink phase
 * flips, and tells the caller how long to wait for the next flip.
 */
#include "graphics/text_mode.h"

#include <algorithm>
#include <cstring>

#include "graphics/glyph_font.h"

namespace vx {

namespace {

uint16_t blank(uint8_t attribute) { return static_cast<uint16_t>(attribute << 8 | ' '); }

}  // namespace

// Starting from 0 x 0 makes resize() see a new size, so it allocates the cells and has no old ones
// to copy.
TextMode::TextMode(int columns, int rows) : columns_(0), rows_(0) { resize(columns, rows); }

void TextMode::resize(int columns, int rows) {
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  if (columns == columns_ && rows == rows_) return;
  std::vector<uint16_t> cells(static_cast<size_t>(columns) * rows, blank(kBlank));
  // cell() indexes with the old columns_, so the members may change only after this copy.
  for (int r = 0; r < std::min(rows, rows_); ++r)
    for (int c = 0; c < std::min(columns, columns_); ++c)
      cells[static_cast<size_t>(r) * columns + c] = cell(c, r);
  cells_ = std::move(cells);
  columns_ = columns;
  rows_ = rows;
  frame_.width = columns * kCellWidth;
  frame_.height = rows * kCellHeight;
  frame_.colours256 = false;
  frame_.pixels.assign(static_cast<size_t>(frame_.width) * frame_.height, 0);
  changed_ = true;
}

void TextMode::put(int column, int row, uint8_t c, uint8_t attribute) {
  if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return;
  cell(column, row) = static_cast<uint16_t>(attribute << 8 | c);
  changed_ = true;
}

void TextMode::fill(int top, int left, int bottom, int right, uint8_t attribute) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows_ - 1);
  right = std::min(right, columns_ - 1);
  for (int r = top; r <= bottom; ++r)
    std::fill_n(cells_.begin() + static_cast<long>(r) * columns_ + left,
                std::max(right - left + 1, 0), blank(attribute));
  changed_ = true;
}

void TextMode::scrollUp(uint8_t attribute) {
  // A forward copy is correct for this overlap because the destination starts before the source.
  // With a single row nothing is copied and the fill below blanks it.
  std::copy(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - columns_, cells_.end(), blank(attribute));
  changed_ = true;
}

void TextMode::clear() { fill(0, 0, rows_ - 1, columns_ - 1, kBlank); }

void TextMode::setCursor(int row, int column) {
  // An unchanged position must not set changed_, or repeated calls would force needless redraws.
  if (row == cursorRow_ && column == cursorColumn_) return;
  cursorRow_ = row;
  cursorColumn_ = column;
  changed_ = true;
}

void TextMode::setCursorShape(int start, int end) {
  cursorStart_ = start;
  cursorEnd_ = end;
  changed_ = true;
}

// The position is stored unclamped, so a cursor outside the grid, for instance after a shrink, is
// simply not drawn.
bool TextMode::cursorVisible() const {
  return !(cursorStart_ & 0x20) && cursorRow_ >= 0 && cursorRow_ < rows_ && cursorColumn_ >= 0 &&
         cursorColumn_ < columns_;
}

bool TextMode::anyBlinking() const {
  return std::any_of(cells_.begin(), cells_.end(), [](uint16_t c) { return c & 0x8000; });
}

int TextMode::update(long long nowMs) {
  const bool blinking = anyBlinking();
  // Without blinking cells the phase stays 0, so passing time alone causes no redraw. At nowMs =
  // 600 with blinking, 600 / 533 = 1 gives the hidden phase, and the return value is 533 - 67 =
  // 466.
  const int phase = blinking ? static_cast<int>((nowMs / kBlinkMs) & 1) : 0;
  if (changed_ || phase != drawnPhase_) {
    draw(phase == 0);
    drawnPhase_ = phase;
    changed_ = false;
  }
  if (!blinking) return -1;
  return static_cast<int>(kBlinkMs - nowMs % kBlinkMs);
}

void TextMode::draw(bool blinkOn) {
  const GlyphFont font = GlyphFont::large();
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < columns_; ++c) {
      const uint16_t v = cell(c, r);
      const uint8_t attribute = v >> 8;
      // In the hidden phase a blinking character takes its background colour, leaving a plain
      // cell.
      const uint8_t fg = (attribute & 0x80) && !blinkOn ? (attribute >> 4) & 7 : attribute & 0x0F;
      const uint8_t bg = (attribute >> 4) & 7;
      const uint8_t* glyph = font.glyph(v & 0xFF);
      uint8_t* p = frame_.pixels.data() + static_cast<size_t>(r) * kCellHeight * frame_.width +
                   static_cast<size_t>(c) * kCellWidth;
      for (int y = 0; y < kCellHeight; ++y, p += frame_.width)
        for (int x = 0; x < kCellWidth; ++x) p[x] = (glyph[y] & (0x80 >> x)) ? fg : bg;
    }
  if (cursorVisible()) {
    int start = cursorStart_ & 0x1F, end = cursorEnd_ & 0x1F;
    // The default shape 6 to 7 becomes 13 to 15, the bottom three lines of the cell.
    if (end < 8 && start < 8) {  // a shape for 8-line cells
      start = start * 2 + 1;
      end = end * 2 + 1;
    }
    end = std::min(end, kCellHeight - 1);
    const uint8_t fg = attribute(cursorColumn_, cursorRow_) & 0x0F;
    // A start below the end line draws nothing, since the loop never runs.
    for (int y = start; y <= end; ++y)
      std::memset(frame_.pixels.data() +
                      static_cast<size_t>(cursorRow_ * kCellHeight + y) * frame_.width +
                      static_cast<size_t>(cursorColumn_) * kCellWidth,
                  fg, kCellWidth);
  }
  ++frame_.generation;
}

}  // namespace vx
