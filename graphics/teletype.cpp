#include "graphics/teletype.h"

#include <algorithm>

namespace vx {

namespace {

// ECMA-48 colour numbers (red 1, green 2, ...) as PC colours (blue 1, green 2, ...).
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

void Teletype::setSurface(TextSurface* surface) {
  surface_ = surface;
  fit();
}

void Teletype::setCursor(int row, int column) {
  fit();
  cursor_.set(row, column);
}

uint8_t Teletype::attribute() const {
  int fg = foreground_, bg = background_;
  if (reverse_) std::swap(fg, bg);
  if (bright_) fg |= 8;
  if (hidden_) fg = bg;
  return static_cast<uint8_t>((blink_ ? 0x80 : 0) | (bg << 4) | fg);
}

// Without a screen the tokenizer passes text by (wantsText): only the rendition matters.
void Teletype::write(const uint8_t* data, size_t n) {
  fit();
  tokenizer_.feed(data, n, *this);
}

void Teletype::text(const uint8_t* data, size_t n) {
  if (surface_) cursor_.text(data, n, this);
}

void Teletype::control(uint8_t b) {
  if (surface_) cursor_.control(b, this);
}

void Teletype::put(int column, int row, uint8_t b) { surface_->put(column, row, b, attribute()); }

void Teletype::scrollUp() { surface_->scrollUp(attribute()); }

void Teletype::sequence(const Sequence& s) {
  if (s.c1 || !s.intermediates.empty()) return;
  if (s.kind == Sequence::Kind::kControl && s.final == 'm') {
    // Private sequences (ESC [ ? ..., a marker < = > ? leading the parameters) are not the
    // driver's.
    if (s.parameters.empty() || s.parameters[0] < '<') selectGraphicRendition(s.parameters);
    return;
  }
  // Without a screen only the rendition matters.
  if (!surface_) return;
  if (s.kind == Sequence::Kind::kControl) erase(s.final, s.parameters);
  cursor_.sequence(s);
}

void Teletype::erase(int top, int left, int bottom, int right) {
  if (surface_) surface_->fill(top, left, bottom, right, attribute());
}

// Erase in display and erase in line, from the cursor; the erase of the whole display also
// homes the cursor, which the cursor's own model does.
void Teletype::erase(uint8_t final, std::string_view parameters) {
  if (!parameters.empty() && parameters[0] >= '<') return;
  const int row = cursor_.row(), column = cursor_.column();
  const int last = columns() - 1, bottom = rows() - 1;
  const int which = PcCursor::parameter(parameters, 0, 0);
  if (final == 'J') {
    switch (which) {
      case 0:
        erase(row, column, row, last);
        return erase(row + 1, 0, bottom, last);
      case 1:
        erase(0, 0, row - 1, last);
        return erase(row, 0, row, column);
      case 2:
        return erase(0, 0, bottom, last);
    }
  } else if (final == 'K') {
    switch (which) {
      case 0:
        return erase(row, column, row, last);
      case 1:
        return erase(row, 0, row, column);
      case 2:
        return erase(row, 0, row, last);
    }
  }
}

void Teletype::selectGraphicRendition(std::string_view parameters) {
  // Each parameter in turn (an empty one is 0), in one pass over them.
  const size_t n = parameters.size();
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
          foreground_ = kPcColour[p - 90];
          bright_ = true;
        }
        break;
    }
    if (k >= n) break;
  }
}

}  // namespace vx
