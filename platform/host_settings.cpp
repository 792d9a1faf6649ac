#include "platform/host_settings.h"

#include <cstdlib>
#include <filesystem>

#include "platform/exit.h"

namespace vx {

namespace {

// The value of a variable; empty when it is unset.
std::string value(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Charset parseCharset(const std::string& v) {
  if (v.empty()) return Charset::kAutomatic;
  if (v == "raw") return Charset::kRaw;
  if (v == "cp437") return Charset::kCp437;
  throw HostError("bad VORLIX_CHARSET value '" + v + "': expected raw or cp437");
}

// A relative name is taken against the directory the server starts in: the Forth system may
// change the current directory before a snapshot is written.
std::optional<std::string> snapshotPath(const std::string& v) {
  if (v.empty()) return std::nullopt;
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(v, error);
  return error ? v : path.string();
}

std::string interpreter() {
  for (const char* name : {"COMSPEC", "SHELL"})
    if (std::string v = value(name); !v.empty()) return v;
  return "/bin/sh";
}

}  // namespace

HostSettings readHostSettings() {
  HostSettings s;
  s.console.charset = parseCharset(value("VORLIX_CHARSET"));
  s.console.term = value("TERM");
  s.console.noColor = std::getenv("NO_COLOR") != nullptr;
  s.console.columns = std::atoi(value("COLUMNS").c_str());
  s.console.lines = std::atoi(value("LINES").c_str());
  s.link = parseLinkSpec(value("VORLIX_LINK"));
  s.drives = parseDriveRoots(value("VORLIX_DRIVES"));
  s.display = {.x11 = !value("DISPLAY").empty(),
               .wayland = !value("WAYLAND_DISPLAY").empty(),
               .driverChosen = !value("SDL_VIDEODRIVER").empty()};
  s.video = parseVideoKind(value("VORLIX_VIDEO"), s.display);
  s.screen = parseScreenKind(value("VORLIX_SCREEN"), value("VORLIX_VIDEO"));
  if (s.screen == ScreenKind::kWindow) {
    s.video = VideoKind::kWindow;
    s.console.keyboard = false;
  }
  s.snapshotPath = snapshotPath(value("VORLIX_SNAPSHOT"));
  s.interpreter = interpreter();
  return s;
}

}  // namespace vx
