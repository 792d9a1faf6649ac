#pragma once
// The graphics screen in a window (SDL2): titled "Vorlix", the picture scaled by a whole
// factor, redrawn from the pump when it changed and at most once per display refresh. The
// server draws it into the window's own surface (no renderer, no GL). Keys typed into it go
// to the console's key queue. SDL runs on the server's one thread. Closing the window ends
// the server as a hang-up of its terminal would. On X the window's events show on the X
// connection's descriptor, which every wait of the server watches; elsewhere (Wayland) they
// are fetched every 50 ms wherever the server sleeps.
//
// With a text mode (VORLIX_SCREEN=window) the window is the whole PC screen for the session:
// it opens at once showing the text mode, graphics switch it to the graphics screen (scaled
// to fit the window, which keeps its place and size) and back, and it can be resized, which
// gives the text mode as many cells as fit. Ctrl+C typed there is the break.

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/event_wait.h"
#include "platform/system/owned_handle.h"
#include "platform/video/area_scale.h"
#include "platform/video/graphics_screen.h"
#include "platform/video/video_setting.h"
#include "platform/video/window_library.h"

namespace vx {

class Console;

class SdlWindow : public WindowScreen {
 public:
  SdlWindow(Console& console, const DisplaySettings& display, TextPicture* textMode = nullptr)
      : console_(console), display_(display), textMode_(textMode) {}
  ~SdlWindow() override;

  void open(const Frame& frame, const Dac& dac) override;
  // Closes the window, or with a text mode goes back to showing it.
  void close() override;
  // With a text mode: opens the window showing it in the DAC's colours. Throws HostError
  // when no window can be opened.
  void showText(const Dac& dac) override;
  void refresh() override;
  EventPump* eventPump() override { return this; }

  int descriptor() override { return window_ ? eventFd_ : -1; }
  int pumpIntervalMs() override;
  void pump() override;

  bool isShowing() const { return window_ != nullptr; }
  int scale() const { return scale_; }

 private:
  using Time = std::chrono::steady_clock::time_point;
  bool startVideo();
  bool show(const Frame& frame, const Dac& dac);
  void destroyWindow();
  void watchEvents();
  void resized(int width, int height);
  int fittingZoom(int w, int h) const;
  SDL_Point graphicsSize(int w, int h);
  void fitGraphics();
  void resizeTo(SDL_Point size);
  bool dirty() const;
  SDL_Rect placement(int w, int h) const;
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
  OwnedHandle<SDL_Window, SDL_DestroyWindow> window_;
  // The X connection, where the window's events show (its descriptor), or none (-1).
  int eventFd_ = -1;
  void* xDisplay_ = nullptr;
  int width_ = 0, height_ = 0, scale_ = 1;
  SDL_Point requested_{0, 0};  // the size the server last gave the window
  bool userSized_ = false;     // the user resized the window: it keeps that size
  bool grown_ = false;         // the window grew for graphics it could not show at 1:1
  SDL_Point before_{0, 0};     // its size before it grew
  std::chrono::milliseconds frameTime_{16};
  Time nextFrame_{}, nextPump_{};
  uint64_t shownGeneration_ = 0;
  uint32_t shownDac_ = 0;
  bool exposed_ = true;
  bool hideText_ = false;     // the next text input repeats a key already given
  std::vector<int> columns_;  // the frame's column for each column of the window
  AreaScaler shrink_;         // for a picture shown smaller than the frame
};

}  // namespace vx
