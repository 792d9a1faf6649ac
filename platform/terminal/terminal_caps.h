#pragma once
// What the terminal on standard output can do, from the terminfo entry of the terminal that
// TERM names (ncurses' terminfo library): whether it can address its cursor and whether it
// shows colours. A terminal without an entry is taken to be the ANSI terminal that the
// server's sequences are written for.

#include <string>

namespace vx {

struct TerminalCaps {
  bool cursorAddressing = true;  // cup: the cursor can be moved, and so the screen cleared
  bool colours = true;           // eight colours or more, set by setaf and setab
};

// The capabilities of the terminal named term (TERM's value); an empty or unknown name gives
// the ANSI terminal's.
TerminalCaps terminalCaps(const std::string& term);

}  // namespace vx
