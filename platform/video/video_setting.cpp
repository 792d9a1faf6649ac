#include "platform/video/video_setting.h"

#include "platform/system/exit.h"
#include "platform/video/sdl_window.h"

namespace vx {

VideoKind parseVideoKind(const std::string& value, const DisplaySettings& display) {
  if (value.empty()) return display.x11 || display.wayland ? VideoKind::kWindow : VideoKind::kNone;
  if (value == "window") return VideoKind::kWindow;
  if (value == "none") return VideoKind::kNone;
  throw HostError("bad VORLIX_VIDEO value '" + value + "': use window or none");
}

ScreenKind parseScreenKind(const std::string& value, const std::string& videoValue) {
  if (value.empty() || value == "terminal") return ScreenKind::kTerminal;
  if (value != "window")
    throw HostError("bad VORLIX_SCREEN value '" + value + "': use terminal or window");
  if (videoValue == "none")
    throw HostError(
        "VORLIX_SCREEN=window shows the whole screen in the window: it cannot go with "
        "VORLIX_VIDEO=none");
  return ScreenKind::kWindow;
}

std::unique_ptr<GraphicsScreen> makeGraphicsScreen(VideoKind kind, const DisplaySettings& display,
                                                   Console& console, TextPicture* textMode,
                                                   const Dac& dac) {
  if (textMode) {
    auto window = std::make_unique<SdlWindow>(console, display, textMode);
    window->showText(dac);
    return window;
  }
  if (kind == VideoKind::kWindow) return std::make_unique<SdlWindow>(console, display);
  return std::make_unique<MemoryScreen>();
}

}  // namespace vx
