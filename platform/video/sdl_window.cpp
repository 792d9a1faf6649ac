#include "platform/video/sdl_window.h"

#include <SDL_syswm.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/system/exit.h"
#include "platform/terminal/console.h"
#include "platform/terminal/shown_text.h"
#include "platform/video/sdl_keys.h"

namespace vx {

namespace {

using Clock = std::chrono::steady_clock;
// While the window is open its events are fetched at least this often where they show on no
// descriptor (SDL has none to give but the X connection's).
constexpr std::chrono::milliseconds kEventInterval{50};

#if defined(SDL_VIDEO_DRIVER_X11)
// Events that the X library has read off the connection already and holds for SDL: input on
// the descriptor no longer shows them.
bool xEventsHeld(void* display) { return display && QLength(static_cast<Display*>(display)) > 0; }
#else
bool xEventsHeld(void*) { return false; }
#endif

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
  // The picture is drawn by the server into the window's own surface. Without this hint SDL
  // would back that surface with a GL texture, which without a GPU is Mesa's software GL: a
  // hundred megabytes of LLVM and a rasteriser thread per core for a plain 2D picture.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Whether a display is there is decided here: SDL would fall back to an invisible
  // screen, or take over the console. A video driver chosen in SDL_VIDEODRIVER is obeyed.
  if (!display_.driverChosen) {
    if (!display_.reachable()) {
      videoFailed_ = true;
      failure_ = "no display (DISPLAY and WAYLAND_DISPLAY are unset)";
      return false;
    }
    // Without a Wayland display, go straight to X11 rather than let SDL try (and complain).
    if (!display_.wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    videoFailed_ = true;
    // SDL says "x11 not available" when it cannot open the display (no X server there, or one
    // that refuses the connection): the display is named instead, as the user set it.
    if (display_.driverChosen) {
      failure_ = "the video driver SDL_VIDEODRIVER=" + display_.driverName + " did not start (" +
                 SDL_GetError() + ")";
    } else {
      std::string names;
      if (display_.wayland) names = "WAYLAND_DISPLAY=" + display_.waylandName;
      if (display_.x11) names += (names.empty() ? "" : ", ") + ("DISPLAY=" + display_.x11Name);
      failure_ = "the display could not be opened (" + names +
                 "): no display server answers there, or it refuses this user";
    }
    return false;
  }
  videoStarted_ = true;
  return true;
}

void SdlWindow::open(const Frame& frame, const Dac& dac) {
  showingText_ = false;
  if (!show(frame, dac) && !failure_.empty()) {
    console_.writeError("vorlix: no window for the graphics screen: " + shownText(failure_) +
                        "; it is kept in memory only\n");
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

// Shows the frame, opening the window if need be, at the largest whole factor that fits the
// display. A window that holds only the graphics screen is fitted to each graphics mode's
// size. The window of the whole screen keeps its place and size, and the picture is scaled to
// fit it; only graphics that it cannot show at 1:1 make it grow (to their size at a whole
// factor, when the display has room and the user has not chosen a size by resizing it), and
// it goes back to its size when they close.
bool SdlWindow::show(const Frame& frame, const Dac& dac) {
  frame_ = &frame;
  dac_ = &dac;
  if (!startVideo()) return false;
  width_ = frame.width;
  height_ = frame.height;
  if (!window_) {
    SDL_Point size = graphicsSize(width_, height_);
    if (textMode_) {
      scale_ = std::max(1, fittingZoom(width_, height_));
      size = {width_ * scale_, height_ * scale_};
    }
    SDL_DisplayMode mode;
    int rate = SDL_GetCurrentDisplayMode(0, &mode) == 0 ? mode.refresh_rate : 0;
    if (rate <= 0) rate = 60;
    frameTime_ = std::chrono::milliseconds((1000 + rate - 1) / rate);
    const Uint32 flags = SDL_WINDOW_SHOWN | (textMode_ ? SDL_WINDOW_RESIZABLE : 0);
    window_.reset(SDL_CreateWindow("Vorlix", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.x,
                                   size.y, flags));
    if (!window_ || !SDL_GetWindowSurface(window_.get())) {
      failure_ = std::string("cannot open the window (") + SDL_GetError() + ")";
      destroyWindow();
      return false;
    }
    requested_ = size;
    // Once it shows, the window manager's frame is known: a window that with its frame
    // leaves the usable area takes the next smaller factor.
    if (textMode_) {
      const int fits = fittingZoom(width_, height_);
      if (fits >= 1 && fits < scale_) {
        scale_ = fits;
        resizeTo({width_ * scale_, height_ * scale_});
      }
    }
    SDL_StartTextInput();
    console_.windowKeys(true);
    watchEvents();
  } else if (!showingText_) {
    fitGraphics();
  }
  exposed_ = true;
  nextFrame_ = Clock::now();
  nextPump_ = nextFrame_;
  return true;
}

// The largest whole factor at which w x h fits the usable area of the window's display (less
// the window manager's frame, once known); 0 when not even 1:1 fits, 1 when the display does
// not say.
int SdlWindow::fittingZoom(int w, int h) const {
  int display = window_ ? SDL_GetWindowDisplayIndex(window_.get()) : 0;
  if (display < 0) display = 0;
  SDL_Rect bounds{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(display, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) return 1;
  int top = 0, left = 0, bottom = 0, right = 0;
  if (!window_ || SDL_GetWindowBordersSize(window_.get(), &top, &left, &bottom, &right) != 0)
    top = left = bottom = right = 0;
  const int availableW = bounds.w - left - right, availableH = bounds.h - top - bottom;
  if (availableW <= 0 || availableH <= 0 || w <= 0 || h <= 0) return 1;
  return std::min(availableW / w, availableH / h);
}

// The window of the graphics screen alone for a mode of w x h: at the largest whole factor
// that fits the display, or where not even 1:1 fits, as large as fits with the mode's shape
// (its picture then shrunk by area averaging).
SDL_Point SdlWindow::graphicsSize(int w, int h) {
  const int zoom = fittingZoom(w, h);
  if (zoom >= 1) {
    scale_ = zoom;
    return {w * zoom, h * zoom};
  }
  scale_ = 1;
  int display = window_ ? SDL_GetWindowDisplayIndex(window_.get()) : 0;
  SDL_Rect bounds{0, 0, w, h};
  if (SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &bounds) != 0) return {w, h};
  int fw = bounds.w, fh = static_cast<int>(static_cast<long long>(h) * bounds.w / w);
  if (fh > bounds.h) {
    fh = bounds.h;
    fw = static_cast<int>(static_cast<long long>(w) * bounds.h / h);
  }
  return {std::max(fw, 1), std::max(fh, 1)};
}

// Graphics opened in a window that is open already.
void SdlWindow::fitGraphics() {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_.get(), &w, &h);
  if (!textMode_) {
    const SDL_Point size = graphicsSize(width_, height_);
    if (size.x != w || size.y != h) resizeTo(size);
    return;
  }
  if ((w >= width_ && h >= height_) || userSized_) return;
  const int zoom = fittingZoom(width_, height_);
  if (zoom < 1) return;  // no room: the picture is shrunk to fit the window
  if (!grown_) {
    grown_ = true;
    before_ = {w, h};
  }
  resizeTo({width_ * zoom, height_ * zoom});
}

// Gives the window a size of the server's choosing, moved if need be so that it stays on the
// usable area of its display.
void SdlWindow::resizeTo(SDL_Point size) {
  requested_ = size;
  SDL_SetWindowSize(window_.get(), size.x, size.y);
  int display = SDL_GetWindowDisplayIndex(window_.get());
  SDL_Rect bounds{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &bounds) != 0 || bounds.w <= 0) return;
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window_.get(), &top, &left, &bottom, &right) != 0)
    top = left = bottom = right = 0;
  int x = 0, y = 0;
  SDL_GetWindowPosition(window_.get(), &x, &y);
  const int nx = std::max(bounds.x + left, std::min(x, bounds.x + bounds.w - size.x - right));
  const int ny = std::max(bounds.y + top, std::min(y, bounds.y + bounds.h - size.y - bottom));
  if (nx != x || ny != y) SDL_SetWindowPosition(window_.get(), nx, ny);
}

// On X the window's events come on the X connection: its descriptor is what the server's
// waits watch.
void SdlWindow::watchEvents() {
  eventFd_ = -1;
  xDisplay_ = nullptr;
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_.get(), &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11 &&
      info.info.x11.display) {
    xDisplay_ = info.info.x11.display;
    eventFd_ = ConnectionNumber(info.info.x11.display);
  }
#endif
}

void SdlWindow::destroyWindow() {
  if (window_) console_.windowKeys(false);
  window_.reset();
  eventFd_ = -1;
  xDisplay_ = nullptr;
}

void SdlWindow::close() {
  if (textMode_ && textDac_ && window_) {
    showingText_ = true;
    // A window that grew for the graphics goes back to its size, unless the user chose one
    // meanwhile. It may have been resized while graphics showed: the text mode takes its size.
    if (grown_ && !userSized_) resizeTo(before_);
    grown_ = false;
    int w = 0, h = 0;
    SDL_GetWindowSize(window_.get(), &w, &h);
    resized(w, h);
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

bool SdlWindow::dirty() const {
  return exposed_ || frame_->generation != shownGeneration_ || dac_->generation() != shownDac_;
}

int SdlWindow::pumpIntervalMs() {
  if (!window_) return -1;
  // Events read off the X connection already, or queued by SDL itself, show on no descriptor.
  if (xEventsHeld(xDisplay_) ||
      SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
    return 0;
  auto now = Clock::now();
  // With a descriptor the events need no look of their own: only a frame or a blink is due.
  Time due = eventFd_ >= 0 ? Time::max() : nextPump_;
  if (showingText_) {
    // The text mode's picture is brought up to date here, so that a change since the last
    // frame (or a blink that is due) counts as dirty.
    int blink = textMode_->update(steadyMs());
    if (blink >= 0) due = std::min(due, now + std::chrono::milliseconds(blink));
  }
  if (dirty()) due = std::min(due, std::max(nextFrame_, now));
  if (due == Time::max()) return -1;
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

namespace {

// Three bytes of a 24-bit surface, in the order a little-endian pixel value stores them.
struct Pixel24 {
  uint8_t b[3];
};

template <typename Pixel>
Pixel pixelOf(uint32_t value) {
  if constexpr (std::is_same_v<Pixel, Pixel24>) {
    return Pixel24{{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value >> 16)}};
  } else {
    return static_cast<Pixel>(value);
  }
}

// Draws the frame at 1:1 or enlarged to target (nearest neighbour: every row and column shows
// at least once), in the surface's pixel values of the 256 colours; only the part of target
// that lies on the surface is written. Each target row that shows the same frame row as the
// one above it is a copy of that row.
template <typename Pixel>
void drawScaled(const Frame& frame, const uint32_t* values, SDL_Surface* surface,
                const SDL_Rect& target, std::vector<int>& columns) {
  Pixel colours[256];
  for (int c = 0; c < 256; ++c) colours[c] = pixelOf<Pixel>(values[c]);
  const int w = std::min(target.w, surface->w - target.x);
  const int h = std::min(target.h, surface->h - target.y);
  if (w <= 0 || h <= 0) return;
  columns.resize(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) columns[static_cast<size_t>(x)] = x * frame.width / target.w;
  auto* base = static_cast<uint8_t*>(surface->pixels);
  const Pixel* above = nullptr;
  int aboveSource = -1;
  for (int y = 0; y < h; ++y) {
    const int source = y * frame.height / target.h;
    auto* row = reinterpret_cast<Pixel*>(base + (target.y + y) * surface->pitch) + target.x;
    if (source == aboveSource) {
      std::memcpy(row, above, static_cast<size_t>(w) * sizeof(Pixel));
    } else {
      const uint8_t* in = frame.pixels.data() + static_cast<size_t>(source) * frame.width;
      for (int x = 0; x < w; ++x) row[x] = colours[in[columns[static_cast<size_t>(x)]]];
    }
    above = row;
    aboveSource = source;
  }
}

// Draws the frame shrunk to target by area averaging (platform/video/area_scale.h); only the
// part of target that lies on the surface is written.
template <typename Pixel>
void drawAveraged(const Frame& frame, const std::array<Rgb8, 256>& colours, SDL_Surface* surface,
                  const SDL_Rect& target, AreaScaler& scaler) {
  const int w = std::min(target.w, surface->w - target.x);
  const int h = std::min(target.h, surface->h - target.y);
  if (w <= 0 || h <= 0) return;
  auto* base = static_cast<uint8_t*>(surface->pixels);
  scaler.scale(frame, colours, target.w, target.h, w, h, [&](int y, const Rgb8* in) {
    auto* row = reinterpret_cast<Pixel*>(base + (target.y + y) * surface->pitch) + target.x;
    for (int x = 0; x < w; ++x)
      row[x] = pixelOf<Pixel>(SDL_MapRGB(surface->format, in[x].r, in[x].g, in[x].b));
  });
}

}  // namespace

// Where the picture goes in a window of w x h: the text mode at its whole factor from the
// top-left corner (a resized window may have room to spare, less than a cell); the graphics
// screen as large as fits with its shape kept, in the middle (at the whole factor when the
// window was made for it).
SDL_Rect SdlWindow::placement(int w, int h) const {
  if (showingText_ || (width_ * scale_ == w && height_ * scale_ == h))
    return {0, 0, width_ * scale_, height_ * scale_};
  // The larger of the two fitting sizes: full width or full height.
  int tw = w, th = static_cast<int>(static_cast<long long>(height_) * w / width_);
  if (th > h) {
    th = h;
    tw = static_cast<int>(static_cast<long long>(width_) * h / height_);
  }
  tw = std::max(tw, 1);
  th = std::max(th, 1);
  return {(w - tw) / 2, (h - th) / 2, tw, th};
}

void SdlWindow::redraw() {
  width_ = frame_->width;  // the text mode may have been resized
  height_ = frame_->height;
  SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
  if (!surface) return;
  auto shown = shownColours(*frame_, *dac_);
  uint32_t values[256];
  for (int c = 0; c < 256; ++c)
    values[c] = SDL_MapRGB(surface->format, Dac::to8Bit(shown[c].red), Dac::to8Bit(shown[c].green),
                           Dac::to8Bit(shown[c].blue));
  const SDL_Rect target = placement(surface->w, surface->h);
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  // A picture shown smaller than the frame is averaged: no row or column of it is dropped.
  if (target.w < frame_->width || target.h < frame_->height) {
    std::array<Rgb8, 256> rgb;
    for (int c = 0; c < 256; ++c)
      rgb[static_cast<size_t>(c)] = {Dac::to8Bit(shown[c].red), Dac::to8Bit(shown[c].green),
                                     Dac::to8Bit(shown[c].blue)};
    switch (surface->format->BytesPerPixel) {
      case 4:
        drawAveraged<uint32_t>(*frame_, rgb, surface, target, shrink_);
        break;
      case 3:
        drawAveraged<Pixel24>(*frame_, rgb, surface, target, shrink_);
        break;
      case 2:
        drawAveraged<uint16_t>(*frame_, rgb, surface, target, shrink_);
        break;
      default:
        drawAveraged<uint8_t>(*frame_, rgb, surface, target, shrink_);
        break;
    }
  } else {
    switch (surface->format->BytesPerPixel) {
      case 4:
        drawScaled<uint32_t>(*frame_, values, surface, target, columns_);
        break;
      case 3:
        drawScaled<Pixel24>(*frame_, values, surface, target, columns_);
        break;
      case 2:
        drawScaled<uint16_t>(*frame_, values, surface, target, columns_);
        break;
      default:
        drawScaled<uint8_t>(*frame_, values, surface, target, columns_);
        break;
    }
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  // The rest of the window is black.
  const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
  const int right = target.x + target.w, bottom = target.y + target.h;
  const SDL_Rect margins[] = {{0, 0, surface->w, target.y},
                              {0, bottom, surface->w, surface->h - bottom},
                              {0, target.y, target.x, target.h},
                              {right, target.y, surface->w - right, target.h}};
  for (const SDL_Rect& m : margins)
    if (m.w > 0 && m.h > 0) SDL_FillRect(surface, &m, black);
  SDL_UpdateWindowSurface(window_.get());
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
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        // A size that the server did not ask for is the user's choice, and is kept.
        if (event.window.data1 != requested_.x || event.window.data2 != requested_.y)
          userSized_ = true;
        resized(event.window.data1, event.window.data2);
      }
      // The close button ends the server as closing a terminal window ends the programs in
      // it: as a hang-up does, with the open files written out.
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) throw ExitRequest{128 + SIGHUP};
      break;
    case SDL_QUIT:
      throw ExitRequest{128 + SIGHUP};
    default:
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
