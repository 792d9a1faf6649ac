#include "console/pc_screen.h"

#include "graphics/graphics_text.h"
#include "graphics/pixel_graphics.h"

namespace vx {

void Transcript::take(std::string_view in, std::string& out) {
  for (char ch : in) {
    const auto b = static_cast<uint8_t>(ch);
    switch (state_) {
      case 0:
        if (b == 0x1B) {
          state_ = 1;
          sequence_.assign(1, ch);
        } else {
          out.push_back(ch);
        }
        break;
      case 1:
        if (b == '[') {
          state_ = 2;
          sequence_.push_back(ch);
        } else if (b != 0x1B) {
          state_ = 0;  // a two-byte sequence: dropped
        }
        break;
      default:
        if (b >= 0x20 && b <= 0x3F) {
          sequence_.push_back(ch);
        } else if (b >= 0x40 && b <= 0x7E) {
          state_ = 0;
          if (b == 'm') out += sequence_ + ch;
        } else {  // a control byte cuts the sequence short
          state_ = 0;
          out.push_back(ch);
        }
    }
  }
}

void PcScreen::write(std::string_view bytes) {
  teletype_.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!graphicsText_) return host_.write(bytes);
  std::string text;
  transcript_.take(bytes, text);
  host_.write(text);
}

void PcScreen::clearScreen() {
  if (!graphicsText_) return host_.clearScreen();
  graphicsText_->fill(0, 0, graphicsText_->rows() - 1, graphicsText_->columns() - 1,
                      teletype_.attribute());
  teletype_.setCursor(0, 0);
}

void PcScreen::setCursor(int row, int column) {
  if (!graphicsText_) return host_.setCursor(row, column);
  teletype_.setCursor(row, column);
}

void PcScreen::getCursor(int& row, int& column) {
  if (!graphicsText_) return host_.getCursor(row, column);
  row = teletype_.row();
  column = teletype_.column();
}

void PcScreen::screenSize(int& columns, int& rowsMinusOne) {
  if (!graphicsText_) return host_.screenSize(columns, rowsMinusOne);
  columns = graphicsText_->columns();
  rowsMinusOne = graphicsText_->rows() - 1;
}

// In a graphics mode the BIOS fills the window's cells with the attribute as a colour.
void PcScreen::clearWindow(int top, int left, int bottom, int right, uint8_t attribute) {
  if (!graphicsText_) return host_.clearWindow(top, left, bottom, right, attribute);
  graphicsText_->fillColour(top, left, bottom, right, attribute);
}

// A mode set puts the cursor in the top-left corner of the new screen.
void PcScreen::setGraphicsMode(int mode) {
  host_.setGraphicsMode(mode);
  graphicsText_ = mode >= 0 && graphics_ ? graphics_->text() : nullptr;
  teletype_.setSurface(graphicsText_);
  if (graphicsText_) teletype_.setCursor(0, 0);
}

}  // namespace vx
