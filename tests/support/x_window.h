#pragma once
// A virtual X server for the window tests, and what a window manager and a user do to a window
// on it (the tests run without a window manager).

#include <sys/types.h>

#include <optional>
#include <string>

namespace vx::test {

// Whether a program is on PATH.
bool onPath(const std::string& program);

// Runs a shell command (for at most ten seconds) and gives its standard output.
std::string run(const std::string& command);

// A virtual X server (Xvfb) of one screen of width x height on a free display, for the life
// of the object.
class VirtualX {
 public:
  VirtualX(int width, int height);
  ~VirtualX();
  VirtualX(const VirtualX&) = delete;
  VirtualX& operator=(const VirtualX&) = delete;
  // ":N", or none when Xvfb could not be started.
  const std::optional<std::string>& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::optional<std::string> display_;
};

// The X id (in decimal) of the server's window (class "vorlix"), waiting for it to appear;
// empty when none came.
std::string serverWindow(const std::string& display);

// Keys typed into a window as xdotool names them ("F10 S"), after giving it the focus.
void typeInto(const std::string& display, const std::string& windowId, const std::string& keys);

// Asks the window (its X id in decimal) to close, as a window manager's close button does:
// the WM_DELETE_WINDOW message of the window manager protocol. False when the display could
// not be opened.
bool askWindowToClose(const std::string& display, const std::string& windowId);

}  // namespace vx::test
