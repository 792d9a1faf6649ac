#include "platform/video/sdl_window.h"

#include <signal.h>

#include <algorithm>
#include <string>

#include "platform/system/exit.h"
#include "platform/terminal/console.h"
#include "platform/video/sdl_keys.h"

namespace vx {

namespace {

using Clock = std::chrono::steady_clock;
// While the window is open its events are fetched at least this often (SDL has no
// descriptor to sleep on).
constexpr std::chrono::milliseconds kEventInterval{50};

long long steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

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
      failure_ = "no display (DISPLAY and WAYLAND_DISPLAY are unset)";
      return false;
    }
    // Without a Wayland display, go straight to X11 rather than let SDL try (and complain).
    if (!display_.wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    videoFailed_ = true;
    failure_ = std::string("no window (") + SDL_GetError() + ")";
    return false;
  }
  videoStarted_ = true;
  return true;
}

void SdlWindow::open(const Frame& frame, const Dac& dac) {
  showingText_ = false;
  if (!show(frame, dac) && !failure_.empty()) {
    console_.writeError("VORLIX_VIDEO=window: " + failure_ +
                        "; the graphics screen is kept in memory only\n");
    failure_.clear();
  }
}

void SdlWindow::showText(const Dac& dac) {
  textDac_ = &dac;
  showingText_ = true;
  textMode_->update(steadyMs());
  if (!show(textMode_->frame(), dac))
    throw HostError("VORLIX_SCREEN=window: " +
                    (failure_.empty() ? std::string("no window") : failure_));
}

// Shows the frame, opening the window or fitting it to the frame's size.
bool SdlWindow::show(const Frame& frame, const Dac& dac) {
  frame_ = &frame;
  dac_ = &dac;
  if (!startVideo()) return false;
  if (window_ && (width_ != frame.width || height_ != frame.height)) {
    width_ = frame.width;
    height_ = frame.height;
    int w = 0, h = 0;
    SDL_GetWindowSize(window_.get(), &w, &h);
    if (w != width_ * scale_ || h != height_ * scale_)
      SDL_SetWindowSize(window_.get(), width_ * scale_, height_ * scale_);
    if (!makeTexture()) {
      failure_ = std::string("cannot draw the window (") + SDL_GetError() + ")";
      destroyWindow();
      return false;
    }
  }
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
    const Uint32 flags = SDL_WINDOW_SHOWN | (textMode_ ? SDL_WINDOW_RESIZABLE : 0);
    window_.reset(SDL_CreateWindow("Vorlix", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   width_ * scale_, height_ * scale_, flags));
    if (window_) renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
    if (window_ && !renderer_)
      renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!renderer_ || !makeTexture()) {
      failure_ = std::string("cannot open the window (") + SDL_GetError() + ")";
      destroyWindow();
      return false;
    }
    SDL_StartTextInput();
    console_.windowKeys(true);
  }
  exposed_ = true;
  nextFrame_ = Clock::now();
  nextPump_ = nextFrame_;
  return true;
}

bool SdlWindow::makeTexture() {
  texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                   SDL_TEXTUREACCESS_STREAMING, width_, height_));
  return texture_ != nullptr;
}

void SdlWindow::destroyWindow() {
  if (window_) console_.windowKeys(false);
  texture_.reset();
  renderer_.reset();
  window_.reset();
}

void SdlWindow::close() {
  if (textMode_ && textDac_ && window_) {
    showingText_ = true;
    show(textMode_->frame(), *textDac_);
    return;
  }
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
  Time due = nextPump_;
  if (showingText_) {
    // The text mode's picture is brought up to date here, so that a change since the last
    // frame (or a blink that is due) counts as dirty.
    int blink = textMode_->update(steadyMs());
    if (blink >= 0) due = std::min(due, now + std::chrono::milliseconds(blink));
  }
  if (dirty()) due = std::min(due, std::max(nextFrame_, now));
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
  nextPump_ = now + kEventInterval;
  if (window_ && showingText_) textMode_->update(steadyMs());
  if (window_ && dirty() && now >= nextFrame_) {
    redraw();
    nextFrame_ = now + frameTime_;
  }
}

void SdlWindow::redraw() {
  if (frame_->width != width_ || frame_->height != height_) {  // the text mode was resized
    width_ = frame_->width;
    height_ = frame_->height;
    if (!makeTexture()) return;
  }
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
  // At the whole factor in the top-left corner: a resized window may have room to spare.
  const SDL_Rect target{0, 0, width_ * scale_, height_ * scale_};
  SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
  SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &target);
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
      if (textMode_ && ((key == SDLK_c && (mod & KMOD_CTRL)) || key == SDLK_PAUSE)) {
        // The window is the whole screen: Ctrl+C (and Ctrl+Break) is the break, as at the
        // terminal.
        hideText_ = true;
        ::raise(SIGINT);
        break;
      }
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
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        resized(event.window.data1, event.window.data2);
      if (event.window.event == SDL_WINDOWEVENT_CLOSE && textMode_) throw ExitRequest{128 + SIGHUP};
      break;
    case SDL_QUIT:
      if (textMode_) throw ExitRequest{128 + SIGHUP};
      break;
    default:
      // Without a text mode a request to close the window is not obeyed: the Forth system
      // opens and closes the graphics screen.
      break;
  }
}

// A resized window gives the text mode as many whole cells as fit (as many as the BIOS can
// count: 255 columns, 128 rows); the graphics screen keeps its size.
void SdlWindow::resized(int width, int height) {
  if (!showingText_) return;
  const int columns = std::clamp(width / (TextPicture::kCellWidth * scale_), 1, 255);
  const int rows = std::clamp(height / (TextPicture::kCellHeight * scale_), 1, 128);
  textMode_->resize(columns, rows);
}

}  // namespace vx
