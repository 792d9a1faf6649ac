#include "platform/terminal/escape_strings.h"

#include <cstring>

namespace vx {

namespace {

// The parameters that a sequence may carry.
enum class Takes : uint8_t {
  kNothing,     // no parameters at all
  kCount,       // one number at most (a count, a row or a column)
  kPosition,    // two numbers at most: row and column
  kErase,       // one of 0, 1 or 2 at most (to the end, to the start, all)
  kRenditions,  // any number of the attribute, foreground and background codes
};

struct Allowed {
  Sequence::Kind kind;
  uint8_t final;
  Takes takes;
};

// Everything that passes, each with the parameters a PC console obeyed: the ANSI driver's
// rendition, cursor moves, saves and restores of the cursor and erases within the screen, and
// the few insert, delete and line moves that stay within the screen too. An erase of the
// scrollback (erase in display 3) or anything with a private marker or a sub-parameter does
// not pass.
constexpr Allowed kAllowed[] = {
    {Sequence::Kind::kEscape, '7', Takes::kNothing},  // save the cursor
    {Sequence::Kind::kEscape, '8', Takes::kNothing},  // restore the cursor
    {Sequence::Kind::kEscape, 'D', Takes::kNothing},  // index
    {Sequence::Kind::kEscape, 'E', Takes::kNothing},  // next line
    {Sequence::Kind::kEscape, 'M', Takes::kNothing},  // reverse index
    {Sequence::Kind::kControl, 'm', Takes::kRenditions},
    {Sequence::Kind::kControl, 'A', Takes::kCount},  // up
    {Sequence::Kind::kControl, 'B', Takes::kCount},  // down
    {Sequence::Kind::kControl, 'C', Takes::kCount},  // forward
    {Sequence::Kind::kControl, 'D', Takes::kCount},  // back
    {Sequence::Kind::kControl, 'E', Takes::kCount},  // next line
    {Sequence::Kind::kControl, 'F', Takes::kCount},  // previous line
    {Sequence::Kind::kControl, 'G', Takes::kCount},  // to a column
    {Sequence::Kind::kControl, 'd', Takes::kCount},  // to a row
    {Sequence::Kind::kControl, 'H', Takes::kPosition},
    {Sequence::Kind::kControl, 'f', Takes::kPosition},
    {Sequence::Kind::kControl, 'J', Takes::kErase},    // erase in display
    {Sequence::Kind::kControl, 'K', Takes::kErase},    // erase in line
    {Sequence::Kind::kControl, 'X', Takes::kCount},    // erase characters
    {Sequence::Kind::kControl, '@', Takes::kCount},    // insert characters
    {Sequence::Kind::kControl, 'P', Takes::kCount},    // delete characters
    {Sequence::Kind::kControl, 'L', Takes::kCount},    // insert lines
    {Sequence::Kind::kControl, 'M', Takes::kCount},    // delete lines
    {Sequence::Kind::kControl, 's', Takes::kNothing},  // save the cursor (with numbers: margins)
    {Sequence::Kind::kControl, 'u', Takes::kNothing},  // restore the cursor
};

// A rendition code of the ANSI driver: normal, bold, underline, blink, reverse, hidden, and
// the eight foreground and background colours.
bool renditionCode(unsigned n) {
  return n == 0 || n == 1 || n == 4 || n == 5 || n == 7 || n == 8 || (n >= 30 && n <= 37) ||
         (n >= 40 && n <= 47);
}

// Whether `p` (numbers with ; between them, each of which may be empty) is what `takes`
// allows. A number too long to be read is refused.
bool parametersFit(std::string_view p, Takes takes) {
  if (takes == Takes::kNothing) return p.empty();
  size_t count = 0;
  size_t at = 0;
  for (;;) {
    size_t end = p.find(';', at);
    if (end == std::string_view::npos) end = p.size();
    std::string_view number = p.substr(at, end - at);
    if (number.size() > 5) return false;
    unsigned n = 0;
    for (char c : number) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    ++count;
    if (takes == Takes::kErase && n > 2) return false;
    if (takes == Takes::kRenditions && !renditionCode(n)) return false;
    if (end == p.size()) break;
    at = end + 1;
  }
  switch (takes) {
    case Takes::kCount:
    case Takes::kErase:
      return count <= 1;
    case Takes::kPosition:
      return count <= 2;
    default:
      return true;
  }
}

}  // namespace

bool mayReachTerminal(const Sequence& s) {
  // C1 controls in their 8-bit and UTF-8 forms never pass; nor do control strings.
  if (s.c1 || !s.intermediates.empty() || s.final == 0) return false;
  if (s.kind != Sequence::Kind::kEscape && s.kind != Sequence::Kind::kControl) return false;
  for (const Allowed& a : kAllowed)
    if (a.kind == s.kind && a.final == s.final)
      return parametersFit(s.kind == Sequence::Kind::kControl ? s.parameters : "", a.takes);
  return false;
}

// Shift out and shift in switch between the character sets G0 and G1; enquiry makes a
// terminal type its answerback message back as keys.
bool mayReachTerminal(uint8_t control) {
  return control != 0x0E && control != 0x0F && control != 0x05;
}

}  // namespace vx
