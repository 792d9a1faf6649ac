#pragma once
// What a window manager does to a window on an X server, for the window tests (which run on a
// virtual X server without one).

#include <string>

namespace vx::test {

// Asks the window (its X id in decimal) to close, as a window manager's close button does:
// the WM_DELETE_WINDOW message of the window manager protocol. False when the display could
// not be opened.
bool askWindowToClose(const std::string& display, const std::string& windowId);

}  // namespace vx::test
