#include "platform/terminal/terminal_caps.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace vx {

namespace {

// tigetstr gives a null pointer for a capability the entry lacks and (char*)-1 for a name
// that is no string capability.
bool has(const char* name) {
  const char* s = tigetstr(name);
  return s != nullptr && s != reinterpret_cast<const char*>(-1) && *s != '\0';
}

}  // namespace

TerminalCaps terminalCaps(const std::string& term) {
  TerminalCaps caps;
  if (term.empty()) return caps;
  // The entry is read into a terminal of its own, which goes again at once: the server keeps
  // only the two answers, and ncurses writes nothing to the terminal here.
  TERMINAL* previous = cur_term;
  int error = 0;
  if (setupterm(term.c_str(), STDOUT_FILENO, &error) != OK) {
    set_curterm(previous);
    return caps;
  }
  caps.cursorAddressing = has("cup");
  caps.colours = tigetnum("colors") >= 8 && has("setaf") && has("setab");
  TERMINAL* made = set_curterm(previous);
  del_curterm(made);
  return caps;
}

}  // namespace vx
