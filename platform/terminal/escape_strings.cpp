#include "platform/terminal/escape_strings.h"

#include <cstring>

namespace vx {

namespace {

// Parameters of the plain kind: numbers with ; and : between them, no private marker.
bool plainParameters(std::string_view p) {
  for (char c : p)
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return false;
  return true;
}

}  // namespace

bool mayReachTerminal(const Sequence& s) {
  // C1 controls in their 8-bit and UTF-8 forms never pass; nor do control strings.
  if (s.c1 || !s.intermediates.empty()) return false;
  switch (s.kind) {
    case Sequence::Kind::kEscape:
      // Save and restore the cursor; index, next line, reverse index.
      return s.final != 0 && std::strchr("78DEM", s.final) != nullptr;
    case Sequence::Kind::kControl:
      if (!plainParameters(s.parameters)) return false;
      // Save and restore the cursor take no parameters (with them they set margins).
      if (s.final == 's' || s.final == 'u') return s.parameters.empty();
      // Rendition; cursor moves; erases, inserts and deletes within the screen.
      return s.final != 0 && std::strchr("mABCDEFGHfdJKX@PLM", s.final) != nullptr;
    case Sequence::Kind::kString:
    case Sequence::Kind::kC1:
      return false;
  }
  return false;
}

// Shift out and shift in switch between the character sets G0 and G1.
bool mayReachTerminal(uint8_t control) { return control != 0x0E && control != 0x0F; }

}  // namespace vx
