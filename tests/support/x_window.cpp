#include "support/x_window.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace vx::test {

bool askWindowToClose(const std::string& display, const std::string& windowId) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const ::Window window = std::strtoul(windowId.c_str(), nullptr, 10);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
  XCloseDisplay(d);
  return true;
}

}  // namespace vx::test
