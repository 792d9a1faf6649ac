#include "console/pc_screen.h"

#include "graphics/graphics_text.h"
#include "graphics/pixel_graphics.h"
#include "graphics/text_mode.h"

namespace vx {

void Transcript::take(std::string_view in, std::string& out) {
  out_ = &out;
  tokenizer_.feed(in, *this);
  out_ = nullptr;
}

void Transcript::text(const uint8_t* data, size_t n) {
  out_->append(reinterpret_cast<const char*>(data), n);
}

void Transcript::control(uint8_t b) { out_->push_back(static_cast<char>(b)); }

// Of the sequences only the rendition is kept.
void Transcript::sequence(const Sequence& s) {
  if (s.is('m')) *out_ += s.bytes;
}

PcScreen::PcScreen(Console& host, TextMode* textMode) : host_(host), textMode_(textMode) {
  teletype_.setSurface(textMode_);
}

PcScreen::~PcScreen() {
  if (shared_) host_.endSharing();
}

// The text mode's cursor follows the teletype's.
void PcScreen::showCursor() {
  if (textMode_ && emulated() == textMode_)
    textMode_->setCursor(teletype_.row(), teletype_.column());
}

void PcScreen::write(std::string_view bytes) { show(bytes, true); }

void PcScreen::writeBoard(std::string_view bytes) { show(bytes, false); }

// The server's own text (own) ends what the board's output left unfinished, here as on the
// host's console.
void PcScreen::show(std::string_view bytes, bool own) {
  if (own) {
    teletype_.endSequence();
    transcript_.endSequence();
  }
  if (!emulated()) {
    // The host's console shows the text. The teletype, which has no screen, follows only the
    // escape sequences, for the attributes in force when a screen of its own opens (its
    // cursor starts in the corner then). Where the host reads the sequences as the teletype
    // would, from the same place in the stream (both outside any sequence), the teletype
    // takes them from the host's reading; otherwise it reads the bytes itself (its tokenizer
    // goes from escape to escape).
    if (!shared_) {
      shared_ = !teletype_.inSequence() && host_.shareSequences(teletype_.sequences());
      if (!shared_) teletype_.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    return own ? host_.write(bytes) : host_.writeBoard(bytes);
  }
  teletype_.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  showCursor();
  std::string text;
  transcript_.take(bytes, text);
  own ? host_.write(text) : host_.writeBoard(text);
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
  const bool wasEmulated = emulated() != nullptr;
  host_.setGraphicsMode(mode);
  graphicsText_ = mode >= 0 && graphics_ ? graphics_->text() : nullptr;
  if (shared_ && (graphicsText_ || textMode_)) {
    // The teletype, which draws now, reads by itself again from where the host's reading
    // stands.
    teletype_.continueFrom(host_.endSharing());
    shared_ = false;
  }
  if (graphicsText_) {
    teletype_.setSurface(graphicsText_);
  } else {
    if (textMode_) textMode_->clear();
    teletype_.setSurface(textMode_);
  }
  if (emulated()) teletype_.setCursor(0, 0);
  if (!wasEmulated && emulated()) {
    // A sequence that the board began before the screen changed ends in the transcript as
    // on the teletype, which has followed it; the host's console takes it whole from there.
    transcript_.continueFrom(teletype_.tokenizer());
    host_.write({});
  }
  showCursor();
}

}  // namespace vx
