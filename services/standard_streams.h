#pragma once
// The server's standard input and standard output as files that the board can name with the
// handles 0 and 1: the keyboard and the screen, through the console.

#include <memory>

#include "platform/terminal/console.h"
#include "services/stream.h"

namespace vx {

class EventWait;

// Standard output: bytes go to the screen unchanged and are shown at once (not through
// terminal output, and not into the log file).
std::unique_ptr<Stream> makeStandardOutput(Console& console);
// Standard input: the keyboard's keystroke bytes, as a text stream (Enter ends a line, Ctrl-Z
// ends the read it is typed in); it waits for keys through `wait`.
std::unique_ptr<Stream> makeStandardInput(Console& console, EventWait& wait);

}  // namespace vx
