#pragma once
// Takes the control strings out of the board's terminal output: OSC, DCS, SOS, PM and APC
// (window titles, clipboard writes, terminal queries and the like), which a PC's console
// never obeyed and which would reach past the screen into the user's terminal. Everything
// else, colour and cursor sequences among it, passes unchanged.

#include <cstdint>

namespace vx {

class EscapeStringFilter {
 public:
  // What of `b` goes on to the terminal: up to two bytes into `passed` (an ESC held back
  // from the byte before may come out with it); returns how many.
  int feed(uint8_t b, uint8_t passed[2]);
  // Outside any string or escape: a byte other than ESC would pass as it is.
  bool idle() const { return state_ == State::text; }

 private:
  enum class State { text, escape, string, stringEscape };
  State state_ = State::text;
};

}  // namespace vx
