/*
 * Turns the text of the video and screen settings into enum values and builds the graphics screen
 * they call for. Both parsers take an empty string as unset and throw HostError on an unknown
 * word, so later code meets only known kinds. makeGraphicsScreen then picks a window, a plain
 * MemoryScreen, or an UnseenScreen that announces itself on its first open.
 */
#include "platform/video/video_setting.h"

#include "platform/system/exit.h"
#include "platform/terminal/console.h"
#include "platform/video/window_library.h"

namespace vx {

namespace {

// The graphics screen in memory only, where nobody sees it: the first time graphics open, one
// line on standard error says so and how to see it.
class UnseenScreen : public MemoryScreen {
 public:
  UnseenScreen(Console& console, std::string line) : console_(console), line_(std::move(line)) {}
  void open(const Frame&, const Dac&) override {
    // An empty line_ doubles as the mark that the message has been given, so later opens stay
    // silent.
    if (line_.empty()) return;
    console_.writeError(line_);
    line_.clear();
  }

 private:
  Console& console_;
  std::string line_;
};

}  // namespace

VideoKind parseVideoKind(const std::string& value, const DisplaySettings& display) {
  // Only the empty value looks at the display: an explicit "window" is accepted even when no
  // display is reachable.
  if (value.empty()) return display.reachable() ? VideoKind::kWindow : VideoKind::kNone;
  if (value == "window") return VideoKind::kWindow;
  if (value == "none") return VideoKind::kNone;
  throw HostError("bad VORLIX_VIDEO value '" + value + "': use window or none");
}

// videoValue is the raw setting, not the parsed kind, so only a conflict that was written out is
// refused. An empty one passes with "window" even where parseVideoKind would turn it into kNone.
ScreenKind parseScreenKind(const std::string& value, const std::string& videoValue) {
  if (value.empty() || value == "terminal") return ScreenKind::kTerminal;
  if (value == "web") {
    if (videoValue == "window")
      throw HostError(
          "VORLIX_SCREEN=web shows the whole screen in a browser: it cannot go with "
          "VORLIX_VIDEO=window");
    return ScreenKind::kWeb;
  }
  if (value != "window")
    throw HostError("bad VORLIX_SCREEN value '" + value + "': use terminal, window or web");
  if (videoValue == "none")
    throw HostError(
        "VORLIX_SCREEN=window shows the whole screen in the window: it cannot go with "
        "VORLIX_VIDEO=none");
  return ScreenKind::kWindow;
}

std::unique_ptr<GraphicsScreen> makeGraphicsScreen(VideoKind kind, const DisplaySettings& display,
                                                   Console& console, TextPicture* textMode,
                                                   const Dac& dac, bool snapshot) {
  // A text mode wins over both kind and snapshot. showText runs before the return, so a window
  // that cannot open throws from here and the unique_ptr frees it.
  if (textMode) {
    auto window = makeWindow(console, display, textMode);
    window->showText(dac);
    return window;
  }
  if (kind == VideoKind::kWindow) return makeWindow(console, display, nullptr);
  // With snapshots the user has chosen where the screen is seen.
  if (snapshot) return std::make_unique<MemoryScreen>();
  return std::make_unique<UnseenScreen>(
      console, display.reachable()
                   ? "vorlix: the graphics screen is in memory only (VORLIX_VIDEO=none): to "
                     "see it, set VORLIX_SNAPSHOT=FILE.png (written when graphics close) or "
                     "VORLIX_VIDEO=window\n"
                   : "vorlix: the graphics screen is in memory only (no display): to see it, "
                     "set VORLIX_SNAPSHOT=FILE.png (written when graphics close) or run on "
                     "a display (DISPLAY or WAYLAND_DISPLAY)\n");
}

}  // namespace vx
