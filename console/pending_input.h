#pragma once
// The pending input: the start-up commands, which read key delivers before any typed key.
// A Linux command line has no length limit worth the name, so the text is kept whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

class PendingInput {
 public:
  // Appends a text up to its first zero byte, if any (a zero ends the pending input).
  void append(std::string_view text) { text_.append(text.substr(0, text.find('\0'))); }
  // The byte at the read position; 0 when the pending input is exhausted.
  uint8_t peek() const {
    return position_ < text_.size() ? static_cast<uint8_t>(text_[position_]) : 0;
  }
  uint8_t take() {
    uint8_t b = peek();
    if (b != 0) ++position_;
    return b;
  }
  bool exhausted() const { return peek() == 0; }

 private:
  std::string text_;
  size_t position_ = 0;
};

}  // namespace vx
