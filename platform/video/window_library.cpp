#include "platform/video/window_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/system/exit.h"
#include "platform/terminal/console.h"
#include "platform/terminal/shown_text.h"

// Defined where the window is linked into the program itself (the tests); else the library
// that holds it is loaded.
extern "C" __attribute__((weak)) vx::WindowScreen* vorlixMakeWindow(
    vx::Console& console, const vx::DisplaySettings& display, vx::TextPicture* textMode);

namespace vx {

namespace {

// The directory of the running program.
std::string programDirectory() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string p(path, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

// The window library's entry, loaded once for the whole process (and never unloaded: SDL's
// own libraries do not all go cleanly); null with `why` when it cannot be had.
MakeWindowFunction loadWindowLibrary(std::string& why) {
  if (vorlixMakeWindow) return vorlixMakeWindow;
  static MakeWindowFunction make = nullptr;
  static std::string failure;
  if (make || !failure.empty()) {
    why = failure;
    return make;
  }
  // Where the install puts it, then beside the program (the build tree).
  const std::string dir = programDirectory();
  const std::string places[] = {dir + "/" VORLIX_WINDOW_FROM_BIN "/" VORLIX_WINDOW_LIBRARY,
                                dir + "/" VORLIX_WINDOW_LIBRARY};
  for (const std::string& place : places) {
    struct stat st;
    if (::stat(place.c_str(), &st) != 0) continue;
    void* library = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* error = ::dlerror();
      failure = "the window's library could not be loaded (" +
                std::string(error ? error : place.c_str()) + ")";
      break;
    }
    make = reinterpret_cast<MakeWindowFunction>(::dlsym(library, kMakeWindowSymbol));
    if (!make) failure = "the window's library " + place + " has no window in it";
    break;
  }
  if (!make && failure.empty())
    failure = "the window's library " VORLIX_WINDOW_LIBRARY " is not installed (looked for in " +
              places[0] + " and " + places[1] + ")";
  why = failure;
  return make;
}

class WindowOnOpen : public WindowScreen {
 public:
  WindowOnOpen(Console& console, const DisplaySettings& display, TextPicture* textMode)
      : console_(console), display_(display), textMode_(textMode) {}

  void open(const Frame& frame, const Dac& dac) override {
    if (load()) return window_->open(frame, dac);
    if (failure_.empty()) return;
    console_.writeError("vorlix: no window for the graphics screen: " + shownText(failure_) +
                        "; it is kept in memory only\n");
    failure_.clear();
  }
  void close() override {
    if (window_) window_->close();
  }
  void refresh() override {
    if (window_) window_->refresh();
  }
  EventPump* eventPump() override { return this; }
  int descriptor() override { return window_ ? window_->descriptor() : -1; }
  int pumpIntervalMs() override { return window_ ? window_->pumpIntervalMs() : -1; }
  void pump() override {
    if (window_) window_->pump();
  }
  void showText(const Dac& dac) override {
    if (!load()) throw HostError("VORLIX_SCREEN=window: " + failure_);
    window_->showText(dac);
  }

 private:
  // The window, made the first time it is asked for.
  bool load() {
    if (window_ || tried_) return window_ != nullptr;
    tried_ = true;
    if (MakeWindowFunction make = loadWindowLibrary(failure_))
      window_.reset(make(console_, display_, textMode_));
    return window_ != nullptr;
  }

  Console& console_;
  DisplaySettings display_;
  TextPicture* textMode_;
  bool tried_ = false;
  std::string failure_;
  std::unique_ptr<WindowScreen> window_;
};

}  // namespace

std::unique_ptr<WindowScreen> makeWindow(Console& console, const DisplaySettings& display,
                                         TextPicture* textMode) {
  return std::make_unique<WindowOnOpen>(console, display, textMode);
}

}  // namespace vx
