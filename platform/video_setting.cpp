#include "platform/video_setting.h"

#include <cstdlib>
#include <filesystem>

#include "platform/exit.h"
#include "platform/sdl_window.h"

namespace vx {

namespace {
bool nonEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}
}  // namespace

VideoKind videoKindFromEnvironment() {
  const char* v = std::getenv("VORLIX_VIDEO");
  std::string value = v ? v : "";
  if (value.empty())
    return nonEmpty("DISPLAY") || nonEmpty("WAYLAND_DISPLAY") ? VideoKind::kWindow
                                                              : VideoKind::kNone;
  if (value == "window") return VideoKind::kWindow;
  if (value == "none") return VideoKind::kNone;
  throw HostError("bad VORLIX_VIDEO value '" + value + "': use window or none");
}

std::optional<std::string> snapshotPathFromEnvironment() {
  const char* v = std::getenv("VORLIX_SNAPSHOT");
  if (!v || !*v) return std::nullopt;
  // Taken against the directory the server starts in: the Forth system may change the
  // current directory before a snapshot is written.
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(v, error);
  return error ? std::string(v) : path.string();
}

std::unique_ptr<GraphicsScreen> makeGraphicsScreen(VideoKind kind, Console& console) {
  if (kind == VideoKind::kWindow) return std::make_unique<SdlWindow>(console);
  return std::make_unique<MemoryScreen>();
}

}  // namespace vx
