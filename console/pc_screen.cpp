#include "console/pc_screen.h"

#include "graphics/graphics_text.h"
#include "graphics/pixel_graphics.h"
#include "graphics/text_mode.h"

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

PcScreen::PcScreen(Console& host, TextMode* textMode) : host_(host), textMode_(textMode) {
  teletype_.setSurface(textMode_);
}

// The text mode's cursor follows the teletype's.
void PcScreen::showCursor() {
  if (textMode_ && emulated() == textMode_)
    textMode_->setCursor(teletype_.row(), teletype_.column());
}

void PcScreen::write(std::string_view bytes) {
  if (!emulated()) {
    // The host's console shows the text. The teletype needs only the escape sequences, for
    // the attributes in force when a screen of its own opens (its cursor starts in the
    // corner then): plain text passes it by.
    if (teletype_.inSequence() || bytes.find('\x1B') != std::string_view::npos)
      teletype_.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return host_.write(bytes);
  }
  teletype_.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  showCursor();
  std::string text;
  transcript_.take(bytes, text);
  host_.write(text);
}

void PcScreen::clearScreen() {
  TextSurface* screen = emulated();
  if (!screen) return host_.clearScreen();
  screen->fill(0, 0, screen->rows() - 1, screen->columns() - 1, teletype_.attribute());
  teletype_.setCursor(0, 0);
  showCursor();
}

void PcScreen::setCursor(int row, int column) {
  if (!emulated()) return host_.setCursor(row, column);
  teletype_.setCursor(row, column);
  showCursor();
}

void PcScreen::getCursor(int& row, int& column) {
  if (!emulated()) return host_.getCursor(row, column);
  teletype_.fit();
  row = teletype_.row();
  column = teletype_.column();
}

void PcScreen::screenSize(int& columns, int& rowsMinusOne) {
  TextSurface* screen = emulated();
  if (!screen) return host_.screenSize(columns, rowsMinusOne);
  columns = screen->columns();
  rowsMinusOne = screen->rows() - 1;
}

// In a graphics mode the BIOS fills the window's cells with the attribute as a colour; in
// the text mode they become blanks of the attribute.
void PcScreen::clearWindow(int top, int left, int bottom, int right, uint8_t attribute) {
  if (graphicsText_) return graphicsText_->fillColour(top, left, bottom, right, attribute);
  if (TextSurface* screen = emulated()) return screen->fill(top, left, bottom, right, attribute);
  host_.clearWindow(top, left, bottom, right, attribute);
}

void PcScreen::setCursorShape(int start, int end) {
  if (textMode_) return textMode_->setCursorShape(start, end);
  host_.setCursorShape(start, end);
}

// A mode set clears the new screen and puts the cursor in its top-left corner; the host's
// terminal, when it is the text screen, is left as it is.
void PcScreen::setGraphicsMode(int mode) {
  host_.setGraphicsMode(mode);
  graphicsText_ = mode >= 0 && graphics_ ? graphics_->text() : nullptr;
  if (graphicsText_) {
    teletype_.setSurface(graphicsText_);
  } else {
    if (textMode_) textMode_->clear();
    teletype_.setSurface(textMode_);
  }
  if (emulated()) teletype_.setCursor(0, 0);
  showCursor();
}

}  // namespace vx
