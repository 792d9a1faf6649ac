#pragma once
// The host's graphics settings: VORLIX_VIDEO (where the graphics screen shows) and what the
// environment says of the display.

#include <memory>
#include <string>

#include "platform/video/graphics_screen.h"

namespace vx {

class Console;

enum class VideoKind { kWindow, kNone };

// VORLIX_SCREEN: the terminal is the text screen (graphics show in a window or memory), or
// the window, or a page in a browser (web), is the one screen of the whole session.
enum class ScreenKind { kTerminal, kWindow, kWeb };

// The display that a window would open on.
struct DisplaySettings {
  bool x11 = false;           // DISPLAY set and not empty
  bool wayland = false;       // WAYLAND_DISPLAY set and not empty
  bool driverChosen = false;  // SDL_VIDEODRIVER set and not empty: SDL's choice is obeyed
  // The values of DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER, for the messages.
  std::string x11Name, waylandName, driverName;

  // A display that a window could open on.
  bool reachable() const { return x11 || wayland; }
};

// A VORLIX_VIDEO value: "window" or "none"; empty: a window where a display is reachable,
// else none. A bad value throws HostError naming the setting and the value.
VideoKind parseVideoKind(const std::string& value, const DisplaySettings& display);

// A VORLIX_SCREEN value: "terminal", "window" or "web"; empty: terminal. "window" needs the
// window, so VORLIX_VIDEO=none (videoValue) beside it is an error too; "web" shows graphics
// in the page, so VORLIX_VIDEO=window beside it is one. A bad value throws HostError
// naming the setting and the value.
ScreenKind parseScreenKind(const std::string& value, const std::string& videoValue);

// The screen of that kind: an SDL window, or memory only. With a text mode, the window that is
// the whole screen, open at once and showing the text mode in the DAC's colours (HostError when
// it cannot open). In memory only and without snapshots (snapshot false), the first time
// graphics open a line on standard error says that nobody sees them and how to.
std::unique_ptr<GraphicsScreen> makeGraphicsScreen(VideoKind kind, const DisplaySettings& display,
                                                   Console& console, TextPicture* textMode,
                                                   const Dac& dac, bool snapshot);

}  // namespace vx
