#pragma once
// The colour text mode of the PC, for a screen that shows it itself (the window): a grid of
// character and attribute cells drawn into a frame with the 8 x 16 glyphs, in the colours of
// the attribute map (so that the DAC's registers decide them), with characters whose
// attribute has the blink bit blinking, and the cursor drawn in its shape. The cursor stays
// lit rather than blinking: a blink would redraw the window several times a second while
// nothing happens, which an idle server must not cost.
//
// The picture is drawn when update() finds that the cells, the cursor or a blink phase
// changed, not at every character, so that a screen can call it once per frame.

#include <cstdint>
#include <vector>

#include "graphics/text_surface.h"
#include "platform/video/frame.h"
#include "platform/video/graphics_screen.h"

namespace vx {

class TextMode : public TextSurface, public TextPicture {
 public:
  static constexpr uint8_t kBlank = 0x07;  // the attribute of a cleared screen
  // How long blinking characters show, and then hide, each time (the VGA's rate).
  static constexpr int kBlinkMs = 533;

  TextMode(int columns = 80, int rows = 25);

  int columns() const override { return columns_; }
  int rows() const override { return rows_; }
  void put(int column, int row, uint8_t c, uint8_t attribute) override;
  void fill(int top, int left, int bottom, int right, uint8_t attribute) override;
  void scrollUp(uint8_t attribute) override;

  // A new size: the cells that fit are kept, new ones are blank. At least one cell.
  void resize(int columns, int rows) override;
  void clear();  // every cell a blank of the normal attribute
  // Where the cursor shows, and its shape: scan lines start to end of the cell (shapes of an
  // 8-line cell, end below 8, are scaled to the 16 lines as a VGA does); bit 0x20 of the
  // start hides it.
  void setCursor(int row, int column);
  void setCursorShape(int start, int end);

  // Character and attribute of a cell (for tests and for readers of the screen).
  uint8_t character(int column, int row) const { return cell(column, row) & 0xFF; }
  uint8_t attribute(int column, int row) const { return cell(column, row) >> 8; }

  // Brings the picture up to date for the time nowMs (a steady clock in milliseconds): draws
  // it when something changed. Returns the milliseconds until the picture changes by itself
  // (a blink), -1 when it never does (no character blinks).
  int update(long long nowMs) override;
  const Frame& frame() const override { return frame_; }

 private:
  uint16_t cell(int column, int row) const {
    return cells_[static_cast<size_t>(row) * columns_ + column];
  }
  uint16_t& cell(int column, int row) {
    return cells_[static_cast<size_t>(row) * columns_ + column];
  }
  bool cursorVisible() const;
  bool anyBlinking() const;
  void draw(bool blinkOn);

  int columns_, rows_;
  std::vector<uint16_t> cells_;  // character in the low byte, attribute in the high byte
  int cursorRow_ = 0, cursorColumn_ = 0;
  int cursorStart_ = 6, cursorEnd_ = 7;
  Frame frame_;
  bool changed_ = true;
  int drawnPhase_ = -1;  // the blink phase of the picture drawn last (0 shown, 1 hidden)
};

}  // namespace vx
