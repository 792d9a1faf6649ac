// The window library's entry: the SDL window, which is the interface that the program loads
// it by.

#include "platform/video/sdl_window.h"
#include "platform/video/window_library.h"

extern "C" __attribute__((visibility("default"))) vx::WindowScreen* vorlixMakeWindow(
    vx::Console& console, const vx::DisplaySettings& display, vx::TextPicture* textMode) {
  return new vx::SdlWindow(console, display, textMode);
}
