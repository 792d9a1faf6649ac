#pragma once
// The server's settings from its environment, read and checked once at start and handed to
// the parts of the host layer that use them. A bad value is a HostError that names the
// setting and the value, thrown before anything is opened.

#include <optional>
#include <string>

#include "platform/host/linux_files.h"
#include "platform/link/link_factory.h"
#include "platform/system/privileges.h"
#include "platform/terminal/console_settings.h"
#include "platform/video/video_setting.h"
#include "platform/web/web_server.h"

namespace vx {

struct HostSettings {
  ConsoleSettings console;
  LinkSpec link;                              // VORLIX_LINK
  DriveRoots drives;                          // VORLIX_DRIVES
  ScreenKind screen = ScreenKind::kTerminal;  // VORLIX_SCREEN
  VideoKind video = VideoKind::kNone;         // VORLIX_VIDEO
  DisplaySettings display;                    // DISPLAY, WAYLAND_DISPLAY, SDL_VIDEODRIVER
  web::Address web;                           // VORLIX_WEB, with VORLIX_SCREEN=web
  std::optional<std::string> snapshotPath;    // VORLIX_SNAPSHOT, made absolute
  std::optional<std::string> tracePath;       // VORLIX_TRACE: a file, or "-" for standard error
  std::string interpreter;                    // COMSPEC, else SHELL, else /bin/sh
  // VORLIX_HOTKEY: a second key that starts the hotkeys as F10 does (its control code), or
  // -1.
  int hotkeyPrefix = -1;
  // SUDO_UID and SUDO_GID of a server that sudo started as root, unless VORLIX_KEEP_ROOT=1:
  // the user it becomes once the link is open.
  std::optional<privileges::SudoUser> becomeUser;
};

HostSettings readHostSettings();

}  // namespace vx
