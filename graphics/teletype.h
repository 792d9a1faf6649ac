#pragma once
// The PC's console output onto a screen of character cells: the video BIOS's teletype
// (printable bytes written at the cursor, wrapping at the right edge, CR, LF as CR LF, BS,
// bell, tab, and a scroll by one row at the bottom) with the ANSI console driver's escape
// sequences (Select Graphic Rendition for the attributes, cursor position, erasing).
//
// The attributes are followed whether or not a screen is attached, so that they are right when
// a screen appears; the cursor moves only on a screen (where there is none, nothing reads it).
// Without a screen only the escape sequences matter: they may come from another reader of the
// same stream instead (sequences()), which then reads it for both.

#include <cstddef>
#include <cstdint>
#include <string>

#include "graphics/text_surface.h"
#include "platform/terminal/pc_cursor.h"
#include "platform/terminal/text_tokens.h"

namespace vx {

class Teletype : private TextSink, private PcCursor::Cells {
 public:
  // The screen to draw on, or none; the cursor is kept inside the new screen.
  void setSurface(TextSurface* surface);
  TextSurface* surface() const { return surface_; }

  void write(const uint8_t* data, size_t n);
  void write(uint8_t b) { write(&b, 1); }
  // Forgets an escape sequence begun and not ended (before the server's own text).
  void endSequence() { tokenizer_.reset(); }

  // Inside an escape sequence that has not ended yet.
  bool inSequence() const { return !tokenizer_.idle(); }
  const TextTokenizer& tokenizer() const { return tokenizer_; }
  // Goes on from where another reader of the same stream stands.
  void continueFrom(const TextTokenizer& t) { tokenizer_ = t; }
  // The teletype as the reader of another's tokens of the stream: it takes their sequences
  // (while there is no screen, nothing else matters to it).
  TextSink& sequences() { return *this; }

  int row() const { return cursor_.row(); }
  int column() const { return cursor_.column(); }
  void setCursor(int row, int column);
  // Brings the cursor back onto the screen after the screen shrank.
  void fit() { cursor_.setSize(columns(), rows()); }

  // The attribute that the next character is written in.
  uint8_t attribute() const;

 private:
  void text(const uint8_t* data, size_t n) override;
  void control(uint8_t b) override;
  void sequence(const Sequence& s) override;
  // Without a screen only the rendition is followed.
  bool wantsText() const override { return surface_ != nullptr; }
  // The cells the cursor's moves draw and scroll.
  void put(int column, int row, uint8_t b) override;
  void scrollUp() override;
  // The erases; parameters are passed as they stand in the sequence.
  void erase(uint8_t final, std::string_view parameters);
  void selectGraphicRendition(std::string_view parameters);
  void erase(int top, int left, int bottom, int right);
  int columns() const { return surface_ ? surface_->columns() : 80; }
  int rows() const { return surface_ ? surface_->rows() : 25; }

  TextSurface* surface_ = nullptr;
  PcCursor cursor_;
  // The rendition: PC colours 0..7 of the foreground and the background and the flags of the
  // driver (bright, blink, reverse, hidden), packed in bits.
  uint16_t rendition_ = 7;
  TextTokenizer tokenizer_;
};

}  // namespace vx
