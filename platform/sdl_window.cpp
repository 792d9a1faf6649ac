#include "platform/sdl_window.h"

#include <algorithm>
#include <string>

#include "platform/console.h"
#include "platform/sdl_keys.h"

namespace vx {

namespace {

using Clock = std::chrono::steady_clock;
// While the window is open its events are fetched at least this often (SDL has no
// descriptor to sleep on).
constexpr std::chrono::milliseconds kEventInterval{30};

}  // namespace

SdlWindow::~SdlWindow() {
  destroyWindow();
  if (videoStarted_) SDL_Quit();  // the server is SDL's only user
}

bool SdlWindow::startVideo() {
  if (videoStarted_) return true;
  if (videoFailed_) return false;
  // The server handles its own signals; SDL must not turn them into quit events.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  // Whether a display is there is decided here: SDL would fall back to an invisible
  // screen, or take over the console. A video driver chosen in SDL_VIDEODRIVER is obeyed.
  if (!display_.driverChosen) {
    if (!display_.wayland && !display_.x11) {
      videoFailed_ = true;
      console_.writeError(
          "VORLIX_VIDEO=window: no display (DISPLAY and WAYLAND_DISPLAY are unset); the "
          "graphics screen is kept in memory only\n");
      return false;
    }
    // Without a Wayland display, go straight to X11 rather than let SDL try (and complain).
    if (!display_.wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    videoFailed_ = true;
    console_.writeError(std::string("VORLIX_VIDEO=window: no window (") + SDL_GetError() +
                        "); the graphics screen is kept in memory only\n");
    return false;
  }
  videoStarted_ = true;
  return true;
}

void SdlWindow::open(const Frame& frame, const Dac& dac) {
  frame_ = &frame;
  dac_ = &dac;
  if (!startVideo()) return;
  if (window_ && (width_ != frame.width || height_ != frame.height)) destroyWindow();
  width_ = frame.width;
  height_ = frame.height;
  if (!window_) {
    // The largest whole factor that fits the display's usable area (leaving room for the
    // title bar), at least 1.
    SDL_Rect bounds{0, 0, 0, 0};
    scale_ = 1;
    if (SDL_GetDisplayUsableBounds(0, &bounds) == 0 && bounds.w > 0 && bounds.h > 0)
      scale_ = std::max(1, std::min(bounds.w / width_, (bounds.h - 48) / height_));
    SDL_DisplayMode mode;
    int rate = SDL_GetCurrentDisplayMode(0, &mode) == 0 ? mode.refresh_rate : 0;
    if (rate <= 0) rate = 60;
    frameTime_ = std::chrono::milliseconds((1000 + rate - 1) / rate);
    window_.reset(SDL_CreateWindow("Vorlix", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   width_ * scale_, height_ * scale_, SDL_WINDOW_SHOWN));
    if (window_) renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
    if (window_ && !renderer_)
      renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
    if (renderer_)
      texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                       SDL_TEXTUREACCESS_STREAMING, width_, height_));
    if (!texture_) {
      console_.writeError(std::string("VORLIX_VIDEO=window: cannot open the window (") +
                          SDL_GetError() + "); the graphics screen is kept in memory only\n");
      destroyWindow();
      return;
    }
    SDL_StartTextInput();
  }
  exposed_ = true;
  nextFrame_ = Clock::now();
  nextPump_ = nextFrame_;
}

void SdlWindow::destroyWindow() {
  texture_.reset();
  renderer_.reset();
  window_.reset();
}

void SdlWindow::close() {
  destroyWindow();
  frame_ = nullptr;
  dac_ = nullptr;
  if (videoStarted_) {
    // Let the window system see the window go now, not at the next graphics session.
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
  }
}

const char* SdlWindow::rendererName() const {
  SDL_RendererInfo info;
  if (!renderer_ || SDL_GetRendererInfo(renderer_.get(), &info) != 0) return "none";
  return info.name;
}

bool SdlWindow::dirty() const {
  return exposed_ || frame_->generation != shownGeneration_ || dac_->generation() != shownDac_;
}

int SdlWindow::pumpIntervalMs() {
  if (!window_) return -1;
  auto now = Clock::now();
  Time due = dirty() ? std::min(nextFrame_, nextPump_) : nextPump_;
  if (due <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

void SdlWindow::refresh() {
  if (window_ && Clock::now() >= nextPump_) pump();
}

void SdlWindow::pump() {
  if (!window_) return;
  SDL_Event event;
  while (window_ && SDL_PollEvent(&event)) handle(event);
  auto now = Clock::now();
  nextPump_ = now + std::min<std::chrono::milliseconds>(kEventInterval, frameTime_);
  if (window_ && dirty() && now >= nextFrame_) {
    redraw();
    nextFrame_ = now + frameTime_;
  }
}

void SdlWindow::redraw() {
  auto shown = shownColours(*frame_, *dac_);
  uint32_t argb[256];
  for (int c = 0; c < 256; ++c)
    argb[c] = 0xFF000000u | (uint32_t{Dac::to8Bit(shown[c].red)} << 16) |
              (uint32_t{Dac::to8Bit(shown[c].green)} << 8) | Dac::to8Bit(shown[c].blue);
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture_.get(), nullptr, &pixels, &pitch) != 0) return;
  const uint8_t* source = frame_->pixels.data();
  for (int y = 0; y < height_; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + y * pitch);
    for (int x = 0; x < width_; ++x) row[x] = argb[*source++];
  }
  SDL_UnlockTexture(texture_.get());
  SDL_RenderClear(renderer_.get());
  SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, nullptr);
  SDL_RenderPresent(renderer_.get());
  shownGeneration_ = frame_->generation;
  shownDac_ = dac_->generation();
  exposed_ = false;
}

void SdlWindow::handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN: {
      SDL_Keycode key = event.key.keysym.sym;
      uint16_t mod = event.key.keysym.mod;
      hideText_ = keyHidesText(key, mod);
      for (char b : pcKeyBytes(key, mod)) console_.pushKey(static_cast<uint8_t>(b));
      break;
    }
    case SDL_TEXTINPUT:
      if (hideText_) {
        hideText_ = false;
        break;
      }
      for (char b : pcTextBytes(event.text.text)) console_.pushKey(static_cast<uint8_t>(b));
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
          event.window.event == SDL_WINDOWEVENT_RESTORED)
        exposed_ = true;
      break;
    default:
      // A request to close the window is not obeyed: the Forth system opens and closes the
      // graphics screen.
      break;
  }
}

}  // namespace vx
