#pragma once
// What of the board's output may reach the user's terminal. A PC's console obeyed text, its
// few control bytes, and the ANSI driver's sequences for colours and attributes, cursor moves
// and erases; everything else that a terminal would obey reaches past the screen (window
// titles, clipboard writes, reports typed back as keys, resizes, printer control, a full
// reset) or leaves the terminal in a mode the user's shell then inherits (the alternate
// screen, mouse reporting, bracketed paste, focus events, cursor-key and keypad modes,
// character sets, scroll regions, origin and wrap modes), and is kept from it. This is the one
// place that says so: the terminal's capabilities may narrow it further.

#include <cstdint>

#include "platform/terminal/text_tokens.h"

namespace vx {

// A whole sequence of the board's output: whether the terminal may be given it.
bool mayReachTerminal(const Sequence& s);
// A C0 control byte (other than ESC).
bool mayReachTerminal(uint8_t control);

}  // namespace vx
