#pragma once
// The text that the benchmarks which read the board's character stream send, the same for
// each of them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vx::bench {

// Coloured text of random content, `size` bytes: lines of letters, box drawing and other bytes
// from 0x80 up (every value there), with a colour sequence every few words.
inline std::vector<uint8_t> colouredText(size_t size) {
  std::vector<uint8_t> c;
  uint32_t x = 2463534242u;
  while (c.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const uint32_t r = x;
    if (r % 97 == 0) {
      c.push_back('\n');
    } else if (r % 11 == 0) {
      std::string sgr = "\033[" + std::to_string(r / 11 % 2) + ";" +
                        std::to_string(30 + r / 23 % 8) + ";" + std::to_string(40 + r / 191 % 8) +
                        "m";
      c.insert(c.end(), sgr.begin(), sgr.end());
    } else if (r % 3 == 0) {
      c.push_back(static_cast<uint8_t>(0x80 + r / 3 % 128));
    } else {
      c.push_back(static_cast<uint8_t>(0x20 + r / 5 % 95));
    }
  }
  c.resize(size);
  return c;
}

// Lines of printable text, `size` bytes.
inline std::vector<uint8_t> plainLines(size_t size) {
  static const char line[] =
      "The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJKLMNOPQRST\n";
  std::vector<uint8_t> c;
  while (c.size() < size) c.insert(c.end(), line, line + sizeof line - 1);
  c.resize(size);
  return c;
}

}  // namespace vx::bench
