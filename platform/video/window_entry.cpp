// The window library's entry: the SDL window behind the interface that the program loads it
// by.

#include "platform/video/sdl_window.h"
#include "platform/video/window_library.h"

namespace vx {
namespace {

class SdlWindowScreen : public WindowScreen {
 public:
  SdlWindowScreen(Console& console, const DisplaySettings& display, TextPicture* textMode)
      : window_(console, display, textMode) {}

  void open(const Frame& frame, const Dac& dac) override { window_.open(frame, dac); }
  void close() override { window_.close(); }
  void refresh() override { window_.refresh(); }
  EventPump* eventPump() override { return this; }
  int descriptor() override { return window_.descriptor(); }
  int pumpIntervalMs() override { return window_.pumpIntervalMs(); }
  void pump() override { window_.pump(); }
  void showText(const Dac& dac) override { window_.showText(dac); }

 private:
  SdlWindow window_;
};

}  // namespace
}  // namespace vx

extern "C" __attribute__((visibility("default"))) vx::WindowScreen* vorlixMakeWindow(
    vx::Console& console, const vx::DisplaySettings& display, vx::TextPicture* textMode) {
  return new vx::SdlWindowScreen(console, display, textMode);
}
