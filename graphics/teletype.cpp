#include "graphics/teletype.h"

#include <algorithm>
#include <cstdlib>

#include "platform/terminal/text_runs.h"

namespace vx {

namespace {

// ECMA-48 colour numbers (red 1, green 2, ...) as PC colours (blue 1, green 2, ...).
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr size_t kParametersMax = 64;

}  // namespace

void Teletype::setSurface(TextSurface* surface) {
  surface_ = surface;
  setCursor(row_, column_);
}

void Teletype::setCursor(int row, int column) {
  row_ = std::clamp(row, 0, std::max(rows() - 1, 0));
  column_ = std::clamp(column, 0, std::max(columns() - 1, 0));
}

uint8_t Teletype::attribute() const {
  int fg = foreground_, bg = background_;
  if (reverse_) std::swap(fg, bg);
  if (bright_) fg |= 8;
  if (hidden_) fg = bg;
  return static_cast<uint8_t>((blink_ ? 0x80 : 0) | (bg << 4) | fg);
}

void Teletype::write(const uint8_t* data, size_t n) {
  fit();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    if (state_ == 0 && !surface_ && b >= 0x20) {
      // With nothing to draw on, a run of printable bytes only moves the cursor: in one step,
      // to where byte after byte would leave it.
      const size_t run = printableRun(data + i, n - i);
      advance(run);
      i += run - 1;
      continue;
    }
    switch (state_) {
      case 0:
        if (b == 0x1B)
          state_ = 1;
        else
          put(b);
        break;
      case 1:
        state_ = 0;
        if (b == 0x1B) {  // the first escape stood alone
          state_ = 1;
        } else if (b == '[') {
          state_ = 2;
          parameters_.clear();
        } else if (b == '7') {  // save the cursor
          savedRow_ = row_;
          savedColumn_ = column_;
        } else if (b == '8') {  // and put it back
          setCursor(savedRow_, savedColumn_);
        }
        break;
      default:
        if (b >= 0x20 && b <= 0x3F) {  // parameters and intermediates
          if (parameters_.size() < kParametersMax) parameters_.push_back(static_cast<char>(b));
        } else if (b >= 0x40 && b <= 0x7E) {
          state_ = 0;
          control(b);
        } else {  // not a control sequence after all
          state_ = 0;
          if (b == 0x1B)
            state_ = 1;
          else
            put(b);
        }
    }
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
      if (++column_ >= columns()) {
        column_ = 0;
        lineFeed();
      }
  }
}

void Teletype::advance(size_t count) {
  long long k = static_cast<long long>(count);
  const int width = columns();
  if (column_ >= width) {  // beyond the edge: the first byte wraps
    column_ = 0;
    lineFeed();
    --k;
  }
  long long column = column_ + k;
  long long wraps = column / width;
  column_ = static_cast<int>(column % width);
  if (row_ + 1 < rows()) row_ = static_cast<int>(std::min<long long>(row_ + wraps, rows() - 1));
}

void Teletype::lineFeed() {
  if (row_ + 1 < rows()) {
    ++row_;
    return;
  }
  if (surface_) surface_->scrollUp(attribute());
}

int Teletype::parameter(size_t i, int otherwise) const {
  size_t start = 0;
  for (size_t k = 0; k < i; ++k) {
    start = parameters_.find(';', start);
    if (start == std::string::npos) return otherwise;
    ++start;
  }
  if (start >= parameters_.size() || parameters_[start] == ';') return otherwise;
  return std::atoi(parameters_.c_str() + start);
}

void Teletype::erase(int top, int left, int bottom, int right) {
  if (surface_) surface_->fill(top, left, bottom, right, attribute());
}

void Teletype::control(uint8_t final) {
  // Private sequences (ESC [ ? ...) and those with intermediate bytes are not the driver's.
  for (char c : parameters_)
    if (c == '?' || c == '>' || c == '=' || c == '<' || (c >= 0x20 && c <= 0x2F)) return;
  const int n = std::max(parameter(0, 1), 1);
  const int last = columns() - 1, bottom = rows() - 1;
  switch (final) {
    case 'm':
      return selectGraphicRendition();
    case 'H':  // cursor position: row;column, 1-based
    case 'f':
      return setCursor(parameter(0, 1) - 1, parameter(1, 1) - 1);
    case 'A':
      return setCursor(row_ - n, column_);
    case 'B':
      return setCursor(row_ + n, column_);
    case 'C':
      return setCursor(row_, column_ + n);
    case 'D':
      return setCursor(row_, column_ - n);
    case 'J':  // erase in display; the whole display also homes the cursor
      switch (parameter(0, 0)) {
        case 0:
          erase(row_, column_, row_, last);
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
      switch (parameter(0, 0)) {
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

void Teletype::selectGraphicRendition() {
  const size_t count = std::count(parameters_.begin(), parameters_.end(), ';') + 1;
  for (size_t i = 0; i < count; ++i) {
    const int p = parameter(i, 0);
    if (p == 0) {
      foreground_ = 7;
      background_ = 0;
      bright_ = blink_ = reverse_ = hidden_ = false;
    } else if (p == 1) {
      bright_ = true;
    } else if (p == 2 || p == 22) {
      bright_ = false;
    } else if (p == 5 || p == 6) {
      blink_ = true;
    } else if (p == 25) {
      blink_ = false;
    } else if (p == 7) {
      reverse_ = true;
    } else if (p == 27) {
      reverse_ = false;
    } else if (p == 8) {
      hidden_ = true;
    } else if (p == 28) {
      hidden_ = false;
    } else if (p >= 30 && p <= 37) {
      foreground_ = kPcColour[p - 30];
    } else if (p == 39) {
      foreground_ = 7;
    } else if (p >= 40 && p <= 47) {
      background_ = kPcColour[p - 40];
    } else if (p == 49) {
      background_ = 0;
    } else if (p >= 90 && p <= 97) {
      foreground_ = kPcColour[p - 90];
      bright_ = true;
    }
  }
}

}  // namespace vx
