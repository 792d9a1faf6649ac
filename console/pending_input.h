#pragma once
// The pending input: the start-up commands, which read key delivers before any typed key.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vx {

class PendingInput {
 public:
  static constexpr size_t kSize = 500;  // text and its terminating zero

  // Appends a text; what does not fit the buffer is cut off.
  void append(std::string_view text) {
    for (char c : text) {
      if (c == '\0' || length_ + 1 >= kSize) break;
      buffer_[length_++] = static_cast<uint8_t>(c);
    }
    buffer_[length_] = 0;
  }
  // The byte at the read position; 0 when the pending input is exhausted.
  uint8_t peek() const { return buffer_[position_]; }
  uint8_t take() {
    uint8_t b = buffer_[position_];
    if (b != 0) ++position_;
    return b;
  }
  bool exhausted() const { return peek() == 0; }

 private:
  uint8_t buffer_[kSize] = {};
  size_t length_ = 0;
  size_t position_ = 0;
};

}  // namespace vx
