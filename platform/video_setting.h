#pragma once
// The host's graphics settings: VORLIX_VIDEO (where the graphics screen shows) and
// VORLIX_SNAPSHOT (a PNG file that receives it).

#include <memory>
#include <optional>
#include <string>

#include "graphics/graphics_screen.h"

namespace vx {

class Console;

enum class VideoKind { kWindow, kNone };

// VORLIX_VIDEO: "window" or "none"; unset or empty: a window where a display is reachable
// (DISPLAY or WAYLAND_DISPLAY set), else none. A bad value throws HostError naming the
// setting and the value.
VideoKind videoKindFromEnvironment();
// VORLIX_SNAPSHOT: the file for the snapshots, none when unset or empty; a relative name is
// made absolute against the current directory at start.
std::optional<std::string> snapshotPathFromEnvironment();

// The screen of that kind: an SDL window, or memory only.
std::unique_ptr<GraphicsScreen> makeGraphicsScreen(VideoKind kind, Console& console);

}  // namespace vx
