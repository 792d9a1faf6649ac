#pragma once
// The host's graphics settings: VORLIX_VIDEO (where the graphics screen shows) and what the
// environment says of the display.

#include <memory>
#include <string>

#include "graphics/graphics_screen.h"

namespace vx {

class Console;

enum class VideoKind { kWindow, kNone };

// The display that a window would open on.
struct DisplaySettings {
  bool x11 = false;           // DISPLAY set and not empty
  bool wayland = false;       // WAYLAND_DISPLAY set and not empty
  bool driverChosen = false;  // SDL_VIDEODRIVER set and not empty: SDL's choice is obeyed
};

// A VORLIX_VIDEO value: "window" or "none"; empty: a window where a display is reachable,
// else none. A bad value throws HostError naming the setting and the value.
VideoKind parseVideoKind(const std::string& value, const DisplaySettings& display);

// The screen of that kind: an SDL window, or memory only.
std::unique_ptr<GraphicsScreen> makeGraphicsScreen(VideoKind kind, const DisplaySettings& display,
                                                   Console& console);

}  // namespace vx
