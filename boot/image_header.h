#pragma once
// The 20-byte header of an executable image: five signed 32-bit fields, each stored as two
// 16-bit halves, the high half first, each half least significant byte first.

#include <cstddef>
#include <cstdint>

namespace vx {

struct ImageHeader {
  static constexpr size_t kSize = 20;
  static constexpr int32_t kExpectedLength = 20;

  int32_t headerLength = 0;
  int32_t firstStart = 0;
  int32_t firstLength = 0;
  int32_t secondStart = 0;
  int32_t secondLength = 0;

  // One field from its four bytes b0 b1 b2 b3: (b0 + 256 b1) * 65536 + (b2 + 256 b3).
  static int32_t field(const uint8_t* b) {
    uint32_t high = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8;
    uint32_t low = static_cast<uint32_t>(b[2]) | static_cast<uint32_t>(b[3]) << 8;
    return static_cast<int32_t>(high << 16 | low);
  }

  static ImageHeader decode(const uint8_t (&b)[kSize]) {
    return {field(b), field(b + 4), field(b + 8), field(b + 12), field(b + 16)};
  }

  // The span from the start of the first section to the end of the second, and the zero
  // bytes between the two sections; both in wrapping 32-bit arithmetic, as the booter
  // computes them.
  int32_t imageLength() const { return wrap(u(secondStart) + u(secondLength) - u(firstStart)); }
  int32_t gap() const { return wrap(u(secondStart) - u(firstStart) - u(firstLength)); }

 private:
  static uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }
  static int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
};

}  // namespace vx
