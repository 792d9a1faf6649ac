#pragma once
// Runs of printable bytes in terminal output, looked through sixteen bytes at a time where
// the processor can (eight elsewhere): what follows the cursor through the output moves over
// such a run in one step.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vx {

// How many bytes at the start of `data` are printable, that is 0x20 or above.
inline size_t printableRun(const uint8_t* data, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i highestControl = _mm_set1_epi8(0x1F);
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // A byte is a control byte when the smaller of it and 0x1F is itself.
    const int controls = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, highestControl), v));
    if (controls != 0) return i + static_cast<size_t>(__builtin_ctz(controls));
    i += 16;
  }
#else
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    // Some byte is below 0x20 when subtracting 0x20 borrows into a high bit that was clear.
    if (((w - 0x20 * kOnes) & ~w & kHighs) != 0) break;
    i += 8;
  }
#endif
  while (i < n && data[i] >= 0x20) ++i;
  return i;
}

}  // namespace vx
