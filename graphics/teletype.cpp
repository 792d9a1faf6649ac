#include "graphics/teletype.h"

#include <algorithm>
#include <array>

namespace vx {

namespace {

// The rendition packed in bits: the PC colours of the foreground and the background, then the
// driver's flags.
constexpr unsigned kForeground = 0x007, kBackground = 0x038, kBright = 0x040, kBlink = 0x080,
                   kReverse = 0x100, kHidden = 0x200;
constexpr unsigned kBackgroundShift = 3;
constexpr unsigned kReset = 7;  // light grey on black, no flag

// ECMA-48 colour numbers (red 1, green 2, ...) as PC colours (blue 1, green 2, ...).
constexpr unsigned kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What one parameter of Select Graphic Rendition does to the packed rendition: the bits it
// keeps, and the bits it sets then. Parameters from 128 up, like every one not named here,
// do nothing.
struct Effect {
  uint16_t keep = 0xFFFF, set = 0;
};
constexpr size_t kEffects = 128;

constexpr std::array<Effect, kEffects> effects() {
  std::array<Effect, kEffects> e{};
  auto is = [&](size_t p, unsigned cleared, unsigned set) {
    e[p].keep = static_cast<uint16_t>(~cleared);
    e[p].set = static_cast<uint16_t>(set);
  };
  is(0, 0xFFFF, kReset);
  is(1, 0, kBright);
  is(2, kBright, 0);
  is(22, kBright, 0);
  is(5, 0, kBlink);
  is(6, 0, kBlink);
  is(25, kBlink, 0);
  is(7, 0, kReverse);
  is(27, kReverse, 0);
  is(8, 0, kHidden);
  is(28, kHidden, 0);
  is(39, kForeground, 7);
  is(49, kBackground, 0);
  for (size_t c = 0; c < 8; ++c) {
    is(30 + c, kForeground, kPcColour[c]);
    is(40 + c, kBackground, kPcColour[c] << kBackgroundShift);
    is(90 + c, kForeground, kPcColour[c] | kBright);
  }
  return e;
}
constexpr std::array<Effect, kEffects> kEffect = effects();

// The PC attribute of each packed rendition, looked up for every cell drawn.
constexpr size_t kRenditions = 0x400;
constexpr std::array<uint8_t, kRenditions> attributes() {
  std::array<uint8_t, kRenditions> a{};
  for (unsigned r = 0; r < kRenditions; ++r) {
    unsigned fg = r & kForeground, bg = (r & kBackground) >> kBackgroundShift;
    if (r & kReverse) std::swap(fg, bg);
    if (r & kBright) fg |= 8;
    if (r & kHidden) fg = bg;
    a[r] = static_cast<uint8_t>((r & kBlink ? 0x80 : 0) | (bg << 4) | fg);
  }
  return a;
}
constexpr std::array<uint8_t, kRenditions> kAttribute = attributes();

}  // namespace

void Teletype::setSurface(TextSurface* surface) {
  surface_ = surface;
  fit();
}

void Teletype::setCursor(int row, int column) {
  fit();
  cursor_.set(row, column);
}

uint8_t Teletype::attribute() const { return kAttribute[rendition_ & (kRenditions - 1)]; }

// Without a screen the tokenizer passes text by (wantsText): only the rendition matters.
void Teletype::write(const uint8_t* data, size_t n) {
  // The surface may have been resized since the last call, so the cursor is pulled inside before
  // anything is drawn.
  fit();
  tokenizer_.feed(data, n, *this);
}

void Teletype::text(const uint8_t* data, size_t n) {
  if (surface_) cursor_.text(data, n, this);
}

void Teletype::control(uint8_t b) {
  if (surface_) cursor_.control(b, this);
}

void Teletype::put(int column, int row, uint8_t b) { surface_->put(column, row, b, attribute()); }

void Teletype::scrollUp() { surface_->scrollUp(attribute()); }

void Teletype::sequence(const Sequence& s) {
  if (s.c1 || !s.intermediates.empty()) return;
  // The final byte is read where it came, as the last of the sequence's bytes: the reader
  // that made the Sequence has just written its fields, which read together with the kind
  // would wait for those writes.
  if (s.kind == Sequence::Kind::kControl && !s.bytes.empty() && s.bytes.back() == 'm') {
    // Private sequences (ESC [ ? ..., a marker < = > ? leading the parameters) are not the
    // driver's.
    if (s.parameters.empty() || s.parameters[0] < '<') selectGraphicRendition(s.parameters);
    return;
  }
  // Without a screen only the rendition matters.
  if (!surface_) return;
  if (s.kind == Sequence::Kind::kControl) erase(s.final, s.parameters);
  cursor_.sequence(s);
}

void Teletype::erase(int top, int left, int bottom, int right) {
  if (surface_) surface_->fill(top, left, bottom, right, attribute());
}

// Erase in display and erase in line, from the cursor; the erase of the whole display also
// homes the cursor, which the cursor's own model does.
void Teletype::erase(uint8_t final, std::string_view parameters) {
  if (!parameters.empty() && parameters[0] >= '<') return;
  const int row = cursor_.row(), column = cursor_.column();
  const int last = columns() - 1, bottom = rows() - 1;
  const int which = PcCursor::parameter(parameters, 0, 0);
  if (final == 'J') {
    switch (which) {
      case 0:
        erase(row, column, row, last);
        return erase(row + 1, 0, bottom, last);
      case 1:
        erase(0, 0, row - 1, last);
        return erase(row, 0, row, column);
      case 2:
        return erase(0, 0, bottom, last);
    }
  } else if (final == 'K') {
    switch (which) {
      case 0:
        return erase(row, column, row, last);
      case 1:
        return erase(row, 0, row, column);
      case 2:
        return erase(row, 0, row, last);
    }
  }
}

// Each parameter in turn (an empty one is 0; the digits up to any other byte count), in one
// pass over them: a number beyond the table does nothing, as it would from there on.
void Teletype::selectGraphicRendition(std::string_view parameters) {
  unsigned r = rendition_;
  const char* p = parameters.data();
  const char* const end = p + parameters.size();
  for (;;) {
    unsigned v = 0;
    for (; p != end; ++p) {
      const unsigned d = static_cast<unsigned>(*p) - '0';
      if (d > 9) break;
      v = std::min(v * 10 + d, static_cast<unsigned>(kEffects));
    }
    while (p != end && *p != ';') ++p;
    if (v < kEffects) r = (r & kEffect[v].keep) | kEffect[v].set;
    if (p == end) break;
    ++p;
  }
  rendition_ = static_cast<uint16_t>(r);
}

}  // namespace vx
