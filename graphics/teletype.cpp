/*
 * Turns a stream of console bytes into cell writes, fills and scrolls on an attached TextSurface.
 * write() feeds the tokenizer with this object as its sink; text() and control() pass bytes on to
 * put(), while sequence() leads to cursor moves, erasures or rendition changes. The cursor and the
 * rendition persist between calls, and attribute() folds the rendition into one PC attribute byte
 * for each cell drawn, erased or scrolled in. Positions are clamped to the surface, or to 80 x 25
 * when none is attached.
 */
#include "graphics/teletype.h"

#include <algorithm>


namespace vx {

namespace {

// ECMA-48 colour numbers (red 1, green 2, ...) as PC colours (blue 1, green 2, ...).
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// The pointer changes first because setCursor() measures against the surface now attached. A
// cursor at column 100 drops to 79 when the surface is taken away.
void Teletype::setSurface(TextSurface* surface) {
  surface_ = surface;
  setCursor(row_, column_);
}

void Teletype::setCursor(int row, int column) {
  // The inner max keeps the upper bound at 0 or more, as std::clamp is undefined when it lies
  // below the lower one.
  row_ = std::clamp(row, 0, std::max(rows() - 1, 0));
  column_ = std::clamp(column, 0, std::max(columns() - 1, 0));
}

uint8_t Teletype::attribute() const {
  int fg = foreground_, bg = background_;
  // The order matters: swapping before the bright bit gives brightness to whichever colour ends up
  // in front, and hiding last drops that bit again. Default colours with bright and reverse give 0
  // | 8 = 8 over 7, attribute 0x78.
  if (reverse_) std::swap(fg, bg);
  if (bright_) fg |= 8;
  if (hidden_) fg = bg;
  return static_cast<uint8_t>((blink_ ? 0x80 : 0) | (bg << 4) | fg);
}

// Without a screen the tokenizer passes text by (wantsText): only the rendition matters.
void Teletype::write(const uint8_t* data, size_t n) {
  // The surface may have been resized since the last call, so the cursor is pulled inside before
  // anything is drawn.
  fit();
  tokenizer_.feed(data, n, *this);
}

void Teletype::text(const uint8_t* data, size_t n) {
  if (!surface_) return;
  for (size_t i = 0; i < n; ++i) put(data[i]);
}

void Teletype::control(uint8_t b) {
  if (surface_) put(b);
}

void Teletype::sequence(const Sequence& s) {
  if (s.c1 || !s.intermediates.empty()) return;
  if (s.kind == Sequence::Kind::kEscape) {
    if (!surface_) return;
    if (s.final == '7') {  // save the cursor
      savedRow_ = row_;
      savedColumn_ = column_;
    } else if (s.final == '8') {  // and put it back
      // Clamped again here, so a position saved on a larger screen still lands inside.
      setCursor(savedRow_, savedColumn_);
    }
  } else if (s.kind == Sequence::Kind::kControl) {
    // Without a screen only the rendition matters.
    if (!surface_ && s.final != 'm') return;
    controlSequence(s.final, s.parameters);
  }
}

void Teletype::put(uint8_t b) {
  switch (b) {
    case 7:  // the bell draws nothing
      return;
    case 8:
      if (column_ > 0) --column_;
      return;
    case 9:  // blanks to the next multiple of eight
      // At least one blank is drawn: from column 8 the tab reaches 16. A wrap sets the column to
      // 0, which also ends the loop.
      do put(' ');
      while (column_ % 8 != 0);
      return;
    case 10:  // a line end, as the PC's text streams write it: CR LF
      column_ = 0;
      lineFeed();
      return;
    case 13:
      column_ = 0;
      return;
    default:
      if (surface_) surface_->put(column_, row_, b, attribute());
      // The wrap follows the last column at once instead of waiting for the next character, so a
      // byte in the bottom right cell scrolls immediately.
      if (++column_ >= columns()) {
        column_ = 0;
        lineFeed();
      }
  }
}

void Teletype::lineFeed() {
  if (row_ + 1 < rows()) {
    ++row_;
    return;
  }
  if (surface_) surface_->scrollUp(attribute());
}

// Parameter i, counted from 0, or `otherwise` when it is absent or empty: "5;;7" yields 5,
// `otherwise` and 7 for i = 0, 1 and 2.
int Teletype::parameter(std::string_view parameters, size_t i, int otherwise) {
  size_t start = 0;
  for (size_t k = 0; k < i; ++k) {
    start = parameters.find(';', start);
    if (start == std::string::npos) return otherwise;
    ++start;
  }
  if (start >= parameters.size() || parameters[start] == ';') return otherwise;
  int value = 0;
  // The cap keeps a long run of digits from overflowing int; a non-digit ends the number.
  for (size_t k = start; k < parameters.size() && parameters[k] >= '0' && parameters[k] <= '9'; ++k)
    value = std::min(value * 10 + (parameters[k] - '0'), 99999);
  return value;
}

void Teletype::erase(int top, int left, int bottom, int right) {
  if (surface_) surface_->fill(top, left, bottom, right, attribute());
}

void Teletype::controlSequence(uint8_t final, std::string_view parameters) {
  // Private sequences (ESC [ ? ..., a marker < = > ? leading the parameters) are not the
  // driver's.
  if (!parameters.empty() && parameters[0] >= '<') return;
  if (final == 'm') return selectGraphicRendition(parameters);
  // An explicit 0 counts as 1, so a cursor move goes at least one cell unless the edge stops it.
  const int n = std::max(parameter(parameters, 0, 1), 1);
  const int last = columns() - 1, bottom = rows() - 1;
  switch (final) {
    case 'H':  // cursor position: row;column, 1-based
    case 'f':
      return setCursor(parameter(parameters, 0, 1) - 1, parameter(parameters, 1, 1) - 1);
    case 'A':
      return setCursor(row_ - n, column_);
    case 'B':
      return setCursor(row_ + n, column_);
    case 'C':
      return setCursor(row_, column_ + n);
    case 'D':
      return setCursor(row_, column_ - n);
    case 'J':  // erase in display; the whole display also homes the cursor
      switch (parameter(parameters, 0, 0)) {
        case 0:
          erase(row_, column_, row_, last);
          // On the bottom row this rectangle has its top below its bottom, so fill() must accept
          // an empty range.
          return erase(row_ + 1, 0, bottom, last);
        case 1:
          erase(0, 0, row_ - 1, last);
          return erase(row_, 0, row_, column_);
        case 2:
          erase(0, 0, bottom, last);
          return setCursor(0, 0);
      }
      return;
    case 'K':  // erase in line
      switch (parameter(parameters, 0, 0)) {
        case 0:
          return erase(row_, column_, row_, last);
        case 1:
          return erase(row_, 0, row_, column_);
        case 2:
          return erase(row_, 0, row_, last);
      }
      return;
    case 's':
      savedRow_ = row_;
      savedColumn_ = column_;
      return;
    case 'u':
      return setCursor(savedRow_, savedColumn_);
    default:
      return;
  }
}

void Teletype::selectGraphicRendition(std::string_view parameters) {
  // Each parameter in turn (an empty one is 0), in one pass over them.
  const size_t n = parameters.size();
  // The inner loop stops at a separator or at the end, and ++k steps over the separator. Empty
  // parameters therefore still run once with p = 0 and reset everything, as does the empty tail of
  // "1;".
  for (size_t k = 0;; ++k) {
    int p = 0;
    for (bool digits = true; k < n && parameters[k] != ';'; ++k) {
      const char c = parameters[k];
      if (digits && c >= '0' && c <= '9')
        p = std::min(p * 10 + (c - '0'), 99999);
      else
        digits = false;
    }
    switch (p) {
      case 0:
        foreground_ = 7;
        background_ = 0;
        bright_ = blink_ = reverse_ = hidden_ = false;
        break;
      case 1:
        bright_ = true;
        break;
      case 2:
      case 22:
        bright_ = false;
        break;
      case 5:
      case 6:
        blink_ = true;
        break;
      case 25:
        blink_ = false;
        break;
      case 7:
        reverse_ = true;
        break;
      case 27:
        reverse_ = false;
        break;
      case 8:
        hidden_ = true;
        break;
      case 28:
        hidden_ = false;
        break;
      case 39:
        foreground_ = 7;
        break;
      case 49:
        background_ = 0;
        break;
      default:
        if (p >= 30 && p <= 37) {
          foreground_ = kPcColour[p - 30];
        } else if (p >= 40 && p <= 47) {
          background_ = kPcColour[p - 40];
        } else if (p >= 90 && p <= 97) {
          // Shares the flag that 1 sets, so 0, 2 or 22 ends the brightness.
          foreground_ = kPcColour[p - 90];
          bright_ = true;
        }
        break;
    }
    if (k >= n) break;
  }
}

}  // namespace vx
