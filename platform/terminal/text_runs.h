#pragma once
// Runs of text in the board's character stream: the bytes up to the next C0 control byte (or,
// where C1 controls are read, up to the next byte that may be one). The tokenizer moves over
// such a run in one step. Three forms that give the same answer: a plain loop (the
// reference), one that looks at eight bytes at a time in a 64-bit word (any processor), and
// one that looks at sixteen at a time with SSE2 (x86-64); textRun picks the fastest there is.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/terminal/text_tokens.h"

namespace vx {

namespace runs {

// Whether a byte ends a run of text.
inline bool endsText(uint8_t b, C1Form c1) {
  if (b < 0x20) return true;
  if (c1 == C1Form::kEightBit) return b >= 0x80 && b <= 0x9F;
  if (c1 == C1Form::kUtf8) return b == 0xC2;
  return false;
}

inline size_t plain(const uint8_t* data, size_t n, C1Form c1) {
  size_t i = 0;
  while (i < n && !endsText(data[i], c1)) ++i;
  return i;
}

// Eight bytes at a time: a word is skipped when none of its bytes ends the run (the test below
// may flag a word by mistake, never miss one: a flagged word is looked at byte by byte).
inline size_t words(const uint8_t* data, size_t n, C1Form c1) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  // Some byte of x is below k (k at most 0x80) when subtracting k borrows into a high bit
  // that was clear.
  auto below = [](uint64_t x, uint64_t k) { return ((x - k * kOnes) & ~x & kHighs) != 0; };
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    bool stop = below(w, 0x20);
    if (c1 == C1Form::kEightBit) stop = stop || below(w ^ kHighs, 0x20);   // 0x80..0x9F
    if (c1 == C1Form::kUtf8) stop = stop || below(w ^ (0xC2 * kOnes), 1);  // 0xC2
    if (stop) break;
    i += 8;
  }
  return i + plain(data + i, n - i, c1);
}

#if defined(__SSE2__)
inline size_t sse2(const uint8_t* data, size_t n, C1Form c1) {
  // Unsigned comparisons throughout: a byte is below 0x20 when the smaller of it and 0x1F is
  // itself (a signed compare would take every byte from 0x80 up as a control).
  const __m128i highestControl = _mm_set1_epi8(0x1F);
  const __m128i high = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i lead = _mm_set1_epi8(static_cast<char>(0xC2));
  size_t i = 0;
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i stops = _mm_cmpeq_epi8(_mm_min_epu8(v, highestControl), v);
    if (c1 == C1Form::kEightBit) {
      const __m128i shifted = _mm_xor_si128(v, high);  // 0x80..0x9F become 0x00..0x1F
      stops = _mm_or_si128(stops, _mm_cmpeq_epi8(_mm_min_epu8(shifted, highestControl), shifted));
    } else if (c1 == C1Form::kUtf8) {
      stops = _mm_or_si128(stops, _mm_cmpeq_epi8(v, lead));
    }
    const int mask = _mm_movemask_epi8(stops);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
  return i + plain(data + i, n - i, c1);
}
#endif

}  // namespace runs

// Where the next ESC is in `data` (n when there is none): the first 32 bytes sixteen at a
// time, so that the short way to the next escape in coloured text costs no call; beyond them
// the C library's search, which is faster over long plain text.
inline size_t escapeAt(const uint8_t* data, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i esc = _mm_set1_epi8(0x1B);
  for (int k = 0; k < 2 && i + 16 <= n; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, esc));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  const void* at = std::memchr(data + i, 0x1B, n - i);
  return at ? static_cast<size_t>(static_cast<const uint8_t*>(at) - data) : n;
}

// How many bytes at the start of `data` are text.
inline size_t textRun(const uint8_t* data, size_t n, C1Form c1 = C1Form::kNone) {
#if defined(__SSE2__)
  return runs::sse2(data, n, c1);
#else
  return runs::words(data, n, c1);
#endif
}

}  // namespace vx
