/*
 * Parses the video setting and builds the matching screen, an SDL window or one in memory.
 */
#include "platform/video_setting.h"

#include "platform/exit.h"
#include "platform/sdl_window.h"

namespace vx {

VideoKind parseVideoKind(const std::string& value, const DisplaySettings& display) {
  // Either display flag is enough: x11 false and wayland true gives kWindow. driverChosen has no
  // say, so alone it gives kNone.
  if (value.empty()) return display.x11 || display.wayland ? VideoKind::kWindow : VideoKind::kNone;
  if (value == "window") return VideoKind::kWindow;
  if (value == "none") return VideoKind::kNone;
  throw HostError("bad VORLIX_VIDEO value '" + value + "': use window or none");
}

std::unique_ptr<GraphicsScreen> makeGraphicsScreen(VideoKind kind, const DisplaySettings& display,
                                                   Console& console) {
  if (kind == VideoKind::kWindow) return std::make_unique<SdlWindow>(console, display);
  return std::make_unique<MemoryScreen>();
}

}  // namespace vx
