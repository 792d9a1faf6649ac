#pragma once
// The graphics screen in a window (SDL2): titled "Vorlix", the picture scaled by a whole
// factor, redrawn from the pump when it changed and at most once per display refresh. Keys
// typed into it go to the console's key queue. SDL runs on the server's one thread.
//
// With a text mode (VORLIX_SCREEN=window) the window is the whole PC screen for the session:
// it opens at once showing the text mode, graphics switch it to the graphics screen and back,
// and it can be resized, which gives the text mode as many cells as fit. Ctrl+C typed there is
// the break, and closing it ends the server as a hang-up of its terminal would.

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/system/event_wait.h"
#include "platform/system/owned_handle.h"
#include "platform/video/graphics_screen.h"
#include "platform/video/video_setting.h"

namespace vx {

class Console;

class SdlWindow : public GraphicsScreen, public EventPump {
 public:
  SdlWindow(Console& console, const DisplaySettings& display, TextPicture* textMode = nullptr)
      : console_(console), display_(display), textMode_(textMode) {}
  ~SdlWindow() override;

  void open(const Frame& frame, const Dac& dac) override;
  // Closes the window, or with a text mode goes back to showing it.
  void close() override;
  // With a text mode: opens the window showing it in the DAC's colours. Throws HostError
  // when no window can be opened.
  void showText(const Dac& dac);
  void refresh() override;
  EventPump* eventPump() override { return this; }

  int pumpIntervalMs() override;
  void pump() override;

  bool isShowing() const { return window_ != nullptr; }
  int scale() const { return scale_; }
  // The SDL renderer drawing the window ("opengl", "software", ...), or none.
  const char* rendererName() const;

 private:
  using Time = std::chrono::steady_clock::time_point;
  bool startVideo();
  bool show(const Frame& frame, const Dac& dac);
  bool makeTexture();
  void destroyWindow();
  void resized(int width, int height);
  bool dirty() const;
  void redraw();
  void handle(const SDL_Event& event);

  Console& console_;
  DisplaySettings display_;
  TextPicture* textMode_;
  bool showingText_ = false;
  const Dac* textDac_ = nullptr;
  std::string failure_;  // why the window could not be opened
  const Frame* frame_ = nullptr;
  const Dac* dac_ = nullptr;
  bool videoStarted_ = false;
  bool videoFailed_ = false;
  // Declared in the order they are made: each goes before the one it was made from.
  OwnedHandle<SDL_Window, SDL_DestroyWindow> window_;
  OwnedHandle<SDL_Renderer, SDL_DestroyRenderer> renderer_;
  OwnedHandle<SDL_Texture, SDL_DestroyTexture> texture_;
  int width_ = 0, height_ = 0, scale_ = 1;
  std::chrono::milliseconds frameTime_{16};
  Time nextFrame_{}, nextPump_{};
  uint64_t shownGeneration_ = 0;
  uint32_t shownDac_ = 0;
  bool exposed_ = true;
  bool hideText_ = false;  // the next text input repeats a key already given
};

}  // namespace vx
