#include "platform/terminal/escape_strings.h"

namespace vx {

namespace {

constexpr uint8_t kEsc = 0x1B;

// The final byte after ESC that opens a control string: DCS, SOS, OSC, PM, APC.
bool opensString(uint8_t b) { return b == 'P' || b == 'X' || b == ']' || b == '^' || b == '_'; }

}  // namespace

int EscapeStringFilter::feed(uint8_t b, uint8_t passed[2]) {
  switch (state_) {
    case State::text:
      if (b == kEsc) {  // held until the next byte tells what it opens
        state_ = State::escape;
        return 0;
      }
      passed[0] = b;
      return 1;
    case State::escape:
      if (opensString(b)) {
        state_ = State::string;
        return 0;
      }
      passed[0] = kEsc;
      if (b == kEsc) return 1;  // the next ESC is held in its turn
      state_ = State::text;
      passed[1] = b;
      return 2;
    case State::string:
      // ST (ESC \) ends the string; BEL ends it too, as terminals take it; CAN and SUB
      // cancel it.
      if (b == kEsc)
        state_ = State::stringEscape;
      else if (b == 0x07 || b == 0x18 || b == 0x1A)
        state_ = State::text;
      return 0;
    case State::stringEscape:
      if (b == '\\') {
        state_ = State::text;
        return 0;
      }
      // Any other escape ends the string and begins a sequence of its own.
      state_ = State::escape;
      return feed(b, passed);
  }
  return 0;
}

}  // namespace vx
