#pragma once
// VORLIX_SCREEN=web: the PC's one screen in a browser. The page (web_page.h) draws what the
// window would show (the text mode with its attributes and cursor, or the graphics screen,
// in the DAC's colours) on a canvas, and sends the keys typed there to the key queue; any
// number of viewers (up to the server's limit) watch at once. The pictures go out at most
// once per frame time and only to viewers that have taken the one before.

#include <string>
#include <string_view>

#include "platform/system/event_wait.h"
#include "platform/video/graphics_screen.h"
#include "platform/web/web_server.h"

namespace vx {

class Console;

class WebScreen : public GraphicsScreen, public EventPump {
 public:
  // Listens at the address and says on standard error where the page is (HostError when it
  // cannot listen).
  WebScreen(Console& console, TextPicture& text, const Dac& dac, const web::Address& address);

  void open(const Frame& frame, const Dac& dac) override;
  void close() override;  // back to the text mode
  void refresh() override;
  EventPump* eventPump() override { return this; }

  int pumpIntervalMs() override;
  void pump() override;
  int descriptor() override { return server_.descriptor(); }

  std::string url() const { return server_.url(); }

 private:
  void key(std::string_view message);
  // Counts a new picture when the frame shown, its pixels or the DAC changed.
  void notePicture();

  Console& console_;
  TextPicture& text_;
  const Dac& textDac_;
  const Frame* frame_;
  const Dac* dac_;
  bool showingText_ = true;
  web::Server server_;
  const Frame* noted_ = nullptr;
  uint64_t notedPixels_ = 0;
  uint32_t notedDac_ = 0;
  uint64_t picture_ = 0;  // counts the pictures
  long long nextFrameMs_ = 0, nextPumpMs_ = 0;
};

}  // namespace vx
