#include "platform/terminal/shown_text.h"

#include <langinfo.h>

#include <clocale>
#include <cstdint>
#include <cstring>

namespace vx {

namespace {

void escape(std::string& out, uint8_t b) {
  static const char digits[] = "0123456789ABCDEF";
  out += "\\x";
  out += digits[b >> 4];
  out += digits[b & 0x0F];
}

// The length of the valid UTF-8 sequence at the start of `s` and the code point it encodes;
// 0 when it is not one (a stray continuation byte, an overlong form, a surrogate, a code point
// beyond U+10FFFF, a sequence cut short).
size_t utf8Sequence(std::string_view s, uint32_t& codePoint) {
  const auto lead = static_cast<uint8_t>(s[0]);
  size_t n;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  codePoint = lead & (0xFF >> (n + 1));
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
    codePoint = (codePoint << 6) | (b & 0x3F);
  }
  return n;
}

}  // namespace

// Asked several times while the console is made; the locale is set and read once.
bool utf8Locale() {
  static const bool utf8 = [] {
    std::setlocale(LC_CTYPE, "");
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  }();
  return utf8;
}

std::string shownText(std::string_view outside, bool utf8) {
  std::string out;
  out.reserve(outside.size());
  for (size_t i = 0; i < outside.size();) {
    const auto b = static_cast<uint8_t>(outside[i]);
    if (b < 0x20 || b == 0x7F) {
      escape(out, b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    uint32_t codePoint = 0;
    const size_t n = utf8 ? utf8Sequence(outside.substr(i), codePoint) : 0;
    if (n == 0) {
      escape(out, b);
      ++i;
      continue;
    }
    if (codePoint <= 0x9F) {
      for (size_t k = 0; k < n; ++k) escape(out, static_cast<uint8_t>(outside[i + k]));
    } else {
      out.append(outside.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string shownText(std::string_view outside) { return shownText(outside, utf8Locale()); }

}  // namespace vx
