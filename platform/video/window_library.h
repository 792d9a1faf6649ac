#pragma once
// The window is a library of its own (SDL, and what SDL maps: the display's client
// libraries, sound, codecs), loaded the first time a window is to show: a server that never
// opens one maps none of it. The program finds the library in the install's library
// directory for it, or beside itself in the build tree.

#include <memory>
#include <string>

#include "platform/system/event_wait.h"
#include "platform/video/graphics_screen.h"
#include "platform/video/video_setting.h"

namespace vx {

class Console;

// What the program asks of the window that the library makes.
class WindowScreen : public GraphicsScreen, public EventPump {
 public:
  // With a text mode: opens the window showing it in the DAC's colours. Throws HostError
  // when no window can be opened.
  virtual void showText(const Dac& dac) = 0;
};

// The window library's one entry: a new window (the caller owns it). `textMode` as for the
// window itself: the text mode that it shows as the whole screen, or none.
extern "C" {
using MakeWindowFunction = WindowScreen* (*)(Console& console, const DisplaySettings& display,
                                             TextPicture* textMode);
}
inline constexpr const char* kMakeWindowSymbol = "vorlixMakeWindow";

// A window whose library is loaded when it first opens (or shows the text mode). When the
// library cannot be loaded it behaves as the window does when no window can be opened: one
// line on standard error and the graphics screen in memory only, or HostError from showText.
std::unique_ptr<WindowScreen> makeWindow(Console& console, const DisplaySettings& display,
                                         TextPicture* textMode);

}  // namespace vx
