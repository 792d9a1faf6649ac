// The graphics window on a real (virtual) X server: it opens when graphics are initialised,
// shows the screen scaled by a whole factor, and goes when they close; keys typed into it
// reach the key queue. Screenshots are taken with xwd and convert, keys typed with xdotool.
// Skipped where no X server can be started.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/protocol.h"
#include "graphics/glyph_font.h"
#include "graphics/png_image.h"
#include "platform/video/sdl_window.h"
#include "support/fakes.h"
#include "support/server_process.h"
#include "support/x_window.h"

namespace vx::test {
namespace {

// A server whose window opens at start (the whole screen in the window) prints its banner
// once the window is up: SDL's start and the first frame on a virtual X server of a loaded
// machine can take seconds.
constexpr int kWindowStartMs = 30000;

struct Box {
  int left = -1, top = -1, right = -1, bottom = -1;
  bool found() const { return left >= 0; }
};

// Where the pixels of one colour lie on the screen.
Box boxOf(const RgbImage& image, RgbImage::Pixel colour) {
  Box b;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.at(x, y) == colour) {
        if (!b.found()) b = {x, y, x, y};
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
  return b;
}

class GraphicsWindow : public ::testing::Test {
 protected:
  RgbImage screenshot(const std::string& display) {
    std::string file = dir.file("screen.png");
    std::string command = "timeout 10 sh -c 'xwd -root -silent -display " + display +
                          " | convert xwd:- png:" + file + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return readPng(file);
  }
  // Takes screenshots until one passes the check, for up to five seconds.
  template <typename Check>
  RgbImage waitForScreen(const std::string& display, Check check) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    RgbImage shot;
    do {
      shot = screenshot(display);
      if (shot.error.empty() && shot.width > 0 && check(shot)) return shot;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return shot;
  }

  TempDir dir;
};

TEST_F(GraphicsWindow, OpensScaledShowsTheScreenAndCloses) {
  for (const char* tool : {"Xvfb", "xwd", "convert"})
    if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed: no virtual X server test";
  VirtualX x(1400, 1100);
  if (!x.display()) GTEST_SKIP() << "Xvfb could not be started: no virtual X server test";
  const std::string display = *x.display();

  // LeakSanitizer would count what D-Bus and the X libraries keep to the end (they are
  // never freed there); the server's own allocations are checked by the other tests.
  ServerProcess s({.env = {{"VORLIX_VIDEO", "window"},
                           {"DISPLAY", display},
                           {"WAYLAND_DISPLAY", ""},
                           {"ASAN_OPTIONS", "detect_leaks=0"}}});
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n", kWindowStartMs));
  s.request(service::kUser, user::kInitialiseGraphics);
  ASSERT_EQ(s.receiveWord(), 639);
  ASSERT_EQ(s.receiveWord(), 479);
  ASSERT_EQ(s.receiveWord(), 16);
  // A yellow frame round the screen, and a red pixel at (100, 100) from the top left.
  const int corners[][4] = {{0, 0, 639, 0}, {639, 0, 639, 479}, {639, 479, 0, 479}, {0, 479, 0, 0}};
  for (auto& c : corners) {
    s.request(service::kUser, user::kDrawLine);
    for (int32_t w : {14, c[3], c[2], c[1], c[0]}) s.sendWord(w);
  }
  s.request(service::kUser, user::kSetPixel);
  for (int32_t w : {4, 379, 100}) s.sendWord(w);

  const RgbImage::Pixel yellow = {255, 255, 85}, red = {170, 0, 0}, black = {0, 0, 0};
  RgbImage shot = waitForScreen(display, [&](const RgbImage& i) {
    Box b = boxOf(i, yellow);
    return b.found() && boxOf(i, red).found();
  });
  ASSERT_EQ(shot.error, "");
  Box frame = boxOf(shot, yellow);
  ASSERT_TRUE(frame.found()) << "no window with the picture on the screen";
  int width = frame.right - frame.left + 1, height = frame.bottom - frame.top + 1;
  // 1400 x 1100 leaves room for twice the size and no more.
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 960);
  const int k = 2;
  Box dot = boxOf(shot, red);
  EXPECT_EQ(dot.left, frame.left + 100 * k);
  EXPECT_EQ(dot.top, frame.top + 100 * k);
  EXPECT_EQ(dot.right - dot.left + 1, k);
  EXPECT_EQ(dot.bottom - dot.top + 1, k);
  EXPECT_EQ(shot.at(frame.left + 101 * k, frame.top + 101 * k), black);

  // A palette change alone shows too: colour 14 is register 62.
  s.request(service::kUser, user::kSetPaletteBlock);
  s.sendWord(63 * 3);
  std::vector<uint8_t> palette(63 * 3, 0);
  palette[62 * 3 + 2] = 252;  // blue
  s.send(palette);
  shot = waitForScreen(display, [&](const RgbImage& i) { return boxOf(i, {0, 0, 255}).found(); });
  EXPECT_TRUE(boxOf(shot, {0, 0, 255}).found());

  s.request(service::kUser, user::kCloseGraphics);
  shot = waitForScreen(display, [&](const RgbImage& i) {
    return !boxOf(i, {0, 0, 255}).found() && !boxOf(i, red).found();
  });
  EXPECT_FALSE(boxOf(shot, red).found()) << "the window stayed after graphics closed";

  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_EQ(s.errors(), "");
}

// A console whose key queue is a pipe to the test.
class PipeConsole : public FakeConsole {
 public:
  explicit PipeConsole(int fd) : fd_(fd) {}
  void pushKey(uint8_t b) override { (void)!::write(fd_, &b, 1); }

 private:
  int fd_;
};

TEST(GraphicsWindowKeys, KeysTypedIntoTheWindowReachTheKeyQueue) {
  for (const char* tool : {"Xvfb", "xdotool"})
    if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed: no window key test";
  VirtualX x(1024, 768);
  if (!x.display()) GTEST_SKIP() << "Xvfb could not be started: no window key test";

  int keys[2], ready[2];
  ASSERT_EQ(::pipe(keys), 0);
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The window lives in a child: SDL and the X libraries stay out of the test process, and
    // _exit skips the leak check of what they keep.
    ::setenv("DISPLAY", x.display()->c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
    PipeConsole console(keys[1]);
    Dac dac;
    Frame frame{640, 480, false, std::vector<uint8_t>(640 * 480, 1)};
    SdlWindow window(console, DisplaySettings{.x11 = true});
    window.open(frame, dac);
    if (!window.isShowing()) ::_exit(2);
    (void)!::write(ready[1], "R", 1);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      window.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::_exit(0);
  }
  ::close(keys[1]);
  ::close(ready[1]);
  char r = 0;
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_TRUE(::poll(&p, 1, 10000) > 0 && ::read(ready[0], &r, 1) == 1) << "no window";

  const std::string xdotool = "env DISPLAY=" + *x.display() + " xdotool ";
  std::string id = run(xdotool + "search --sync --name '^Vorlix$'");
  ASSERT_FALSE(id.empty()) << "no window titled Vorlix";
  id = id.substr(0, id.find('\n'));
  run(xdotool + "windowfocus --sync " + id);
  run(xdotool + "key --delay 30 a F1 Return alt+x shift+F1 ctrl+Left KP_Enter");

  const std::string expected = std::string("a\0\x3b\r\0\x2d\0\x54\0\x73\r", 11);
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < expected.size() && std::chrono::steady_clock::now() < end) {
    pollfd k{keys[0], POLLIN, 0};
    if (::poll(&k, 1, 100) > 0) {
      char buf[64];
      ssize_t n = ::read(keys[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(keys[0]);
  ::close(ready[0]);
  EXPECT_EQ(got, expected);
}

// VORLIX_SCREEN=window: the window is the whole screen from the start, in the text mode with
// its attributes, blinking characters and cursor shapes; a larger window gives more rows; keys
// typed there reach the Forth system; graphics switch the same window.
TEST_F(GraphicsWindow, TheWholeScreenInTheWindow) {
  for (const char* tool : {"Xvfb", "xwd", "convert", "xdotool"})
    if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed: no window screen test";
  VirtualX x(1400, 1100);
  if (!x.display()) GTEST_SKIP() << "Xvfb could not be started: no window screen test";
  const std::string display = *x.display();
  ServerProcess s({.env = {{"VORLIX_SCREEN", "window"},
                           {"VORLIX_VIDEO", "window"},
                           {"DISPLAY", display},
                           {"WAYLAND_DISPLAY", ""},
                           {"ASAN_OPTIONS", "detect_leaks=0"}}});
  // Standard output gets the transcript.
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n", kWindowStartMs));
  const std::string xdotool = "env DISPLAY=" + display + " xdotool ";
  std::string id = run(xdotool + "search --sync --classname '^vorlix$'");
  ASSERT_FALSE(id.empty()) << "no window";
  id = id.substr(0, id.find('\n'));

  auto term = [&](int function, std::initializer_list<int32_t> ws) {
    s.request(service::kTerm, function);
    for (int32_t w : ws) s.sendWord(w);
  };
  term(term::kSetCursorPosition, {5, 10});
  term(term::kSetAttributes, {0x02, 1, 3});  // bright, "red" background, "yellow" foreground
  s.send(bytes("AB"));
  term(term::kSetAttributes, {0x20, 2, 3});  // a reset, then blink, on "green"
  term(term::kSetCursorPosition, {7, 0});
  s.send(bytes("Z"));
  term(term::kSetAttributes, {0, -1, -1});
  term(term::kSetCursorPosition, {5, 12});
  term(term::kCursorShape, {2});  // a block
  term(term::kAnswerOne, {});
  ASSERT_EQ(s.receiveWord(), 1);

  // The 80 x 25 cells of 8 x 16 at twice the size: 1280 x 800, from the window's corner.
  const RgbImage::Pixel yellow = {255, 255, 85}, red = {170, 0, 0}, grey = {170, 170, 170},
                        brown = {170, 85, 0}, black = {0, 0, 0};
  RgbImage shot =
      waitForScreen(display, [&](const RgbImage& i) { return boxOf(i, yellow).found(); });
  Box cells = boxOf(shot, red);
  ASSERT_TRUE(cells.found()) << "no text on the window";
  const int k = 2, cw = 8 * k, ch = 16 * k;
  EXPECT_EQ(cells.right - cells.left + 1, 2 * cw);
  EXPECT_EQ(cells.bottom - cells.top + 1, ch);
  const int left = cells.left - 10 * cw, top = cells.top - 5 * ch;  // the window's corner
  const GlyphFont font = GlyphFont::large();
  int wrong = 0;
  for (int i = 0; i < 2; ++i)
    for (int y = 0; y < ch; ++y)
      for (int px = 0; px < cw; ++px) {
        bool lit = font.glyph(static_cast<uint8_t>("AB"[i]))[y / k] & (0x80 >> (px / k));
        if (shot.at(cells.left + i * cw + px, cells.top + y) != (lit ? yellow : red)) ++wrong;
      }
  EXPECT_EQ(wrong, 0) << "the glyphs of AB in bright brown on red";
  // The block cursor fills its cell in the cell's foreground colour.
  EXPECT_EQ(shot.at(left + 12 * cw, top + 5 * ch), grey);
  EXPECT_EQ(shot.at(left + 13 * cw - 1, top + 6 * ch - 1), grey);
  EXPECT_EQ(shot.at(left + 13 * cw, top + 5 * ch), black);
  // The blinking Z (brown on green: the blink's reset took the brightness) shows and hides.
  auto zShows = [&](const RgbImage& i) { return boxOf(i, brown).found(); };
  EXPECT_TRUE(zShows(waitForScreen(display, zShows)));
  EXPECT_FALSE(zShows(waitForScreen(display, [&](const RgbImage& i) { return !zShows(i); })));

  // A taller window: 30 rows.
  run(xdotool + "windowsize --sync " + id + " 1280 960");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int rows = 0;
  do {
    term(term::kGetRows, {});
    rows = s.receiveWord();
  } while (rows != 30 && std::chrono::steady_clock::now() < end);
  EXPECT_EQ(rows, 30);
  term(term::kGetColumns, {});
  EXPECT_EQ(s.receiveWord(), 80);

  // Keys typed into the window.
  run(xdotool + "windowfocus --sync " + id);
  run(xdotool + "key --delay 30 a F1 Return");
  for (int expected : {97, 0, 0x3B, 13}) {  // a, F1, Enter
    term(term::kReadKey, {});
    EXPECT_EQ(s.receiveWord(), expected);
  }

  // Graphics switch the same window, and back.
  s.request(service::kUser, user::kInitialiseGraphics);
  ASSERT_EQ(s.receiveWord(), 639);
  s.receiveWord();
  s.receiveWord();
  s.send(bytes("on graphics"));
  s.request(service::kUser, user::kCloseGraphics);
  shot = waitForScreen(display, [&](const RgbImage& i) { return !boxOf(i, yellow).found(); });
  EXPECT_FALSE(boxOf(shot, yellow).found()) << "the text mode came back cleared";
  EXPECT_EQ(run(xdotool + "search --classname '^vorlix$'").substr(0, id.size()), id);
  for (const char* text : {"AB", "Z", "on graphics"})
    EXPECT_NE(s.output().find(text), std::string::npos) << text;

  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// With the window as the whole screen, the terminal that started the server is a keyboard too:
// a line typed there reaches the Forth system on the board (the board simulator) as one typed
// into the window does, the terminal does not echo it meanwhile, and at the end the terminal is
// put back as found with nothing typed left in it for the shell to run.
TEST_F(GraphicsWindow, TheTerminalIsAKeyboardTooAndNothingTypedIsLeftForTheShell) {
  for (const char* tool : {"Xvfb", "xdotool"})
    if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed: no window keyboard test";
  VirtualX x(1280, 800);
  if (!x.display()) GTEST_SKIP() << "Xvfb could not be started: no window keyboard test";
  const std::string display = *x.display();
  ServerProcess s({.args = {"-d", std::string(VORLIX_SOURCE_DIR) + "/demo", "-r"},
                   .env = {{"VORLIX_LINK", "exec:" + std::string(VORLIX_BOARD_BIN)},
                           {"VORLIX_SCREEN", "window"},
                           {"VORLIX_VIDEO", "window"},
                           {"DISPLAY", display},
                           {"WAYLAND_DISPLAY", ""},
                           {"ASAN_OPTIONS", "detect_leaks=0"}},
                   .pty = true,
                   .link = false});
  ASSERT_TRUE(s.waitForOutput("Vorlix Forth on the board simulator", kWindowStartMs)) << s.output();
  const termios serving = s.currentTermios();
  EXPECT_FALSE(serving.c_lflag & (ICANON | ECHO)) << "raw while serving";
  s.type("6 7 * .\r");
  // The Forth system echoes the line itself, once, and answers it.
  ASSERT_TRUE(s.waitForOutput("6 7 * . 42  ok")) << s.output();
  EXPECT_EQ(s.output().find("6 7 * .6 7 * ."), std::string::npos) << "the terminal echoed";
  // A line into the window; then at the terminal BYE, and behind it a line that the Forth
  // system does not read before BYE ends it.
  const std::string window = serverWindow(display);
  ASSERT_FALSE(window.empty()) << "no window";
  typeInto(display, window, "2 space 3 space asterisk space period Return");
  ASSERT_TRUE(s.waitForOutput("2 3 * . 6  ok")) << s.output();
  s.type("BYE\rWORDS\r");
  EXPECT_EQ(s.waitExit(), 0);
  termios before = s.initialTermios(), after = s.currentTermios();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  // What the shell would read from the terminal now.
  int terminal = ::open(::ptsname(s.ptyMaster()), O_RDWR | O_NONBLOCK | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  char left[256];
  ssize_t n = ::read(terminal, left, sizeof left);
  EXPECT_LE(n, 0) << "left for the shell: "
                  << std::string(left, n > 0 ? static_cast<size_t>(n) : 0);
  ::close(terminal);
}

// Where a window is and how large, as xdotool reports it.
struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
  bool operator==(const Geometry&) const = default;
};

Geometry geometryOf(const std::string& display, const std::string& id) {
  std::string out = run("env DISPLAY=" + display + " xdotool getwindowgeometry " + id);
  Geometry g;
  size_t p = out.find("Position: "), q = out.find("Geometry: ");
  if (p != std::string::npos) std::sscanf(out.c_str() + p, "Position: %d,%d", &g.x, &g.y);
  if (q != std::string::npos) std::sscanf(out.c_str() + q, "Geometry: %dx%d", &g.width, &g.height);
  return g;
}

// The window of the whole screen is 80 x 25 cells at twice the size: graphics of 640 x 480,
// which it can show at 1:1, do not make it grow; their picture is scaled to fit it, as large
// as its height allows, in the middle.
TEST_F(GraphicsWindow, TheWholeScreenKeepsItsPlaceAndSizeAndGraphicsAreScaledToFit) {
  for (const char* tool : {"Xvfb", "xwd", "convert", "xdotool"})
    if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed: no window screen test";
  VirtualX x(1400, 1000);
  if (!x.display()) GTEST_SKIP() << "Xvfb could not be started: no window screen test";
  const std::string display = *x.display();
  ServerProcess s({.env = {{"VORLIX_SCREEN", "window"},
                           {"VORLIX_VIDEO", "window"},
                           {"DISPLAY", display},
                           {"WAYLAND_DISPLAY", ""},
                           {"ASAN_OPTIONS", "detect_leaks=0"}}});
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n", kWindowStartMs));
  std::string id = run("env DISPLAY=" + display + " xdotool search --sync --classname '^vorlix$'");
  ASSERT_FALSE(id.empty()) << "no window";
  id = id.substr(0, id.find('\n'));
  const Geometry before = geometryOf(display, id);
  EXPECT_EQ(before.width, 1280);
  EXPECT_EQ(before.height, 800);

  s.request(service::kUser, user::kInitialiseGraphics);
  ASSERT_EQ(s.receiveWord(), 639);
  ASSERT_EQ(s.receiveWord(), 479);
  ASSERT_EQ(s.receiveWord(), 16);
  const int corners[][4] = {{0, 0, 639, 0}, {639, 0, 639, 479}, {639, 479, 0, 479}, {0, 479, 0, 0}};
  for (auto& c : corners) {
    s.request(service::kUser, user::kDrawLine);
    for (int32_t w : {14, c[3], c[2], c[1], c[0]}) s.sendWord(w);
  }
  s.request(service::kUser, user::kSetPixel);
  for (int32_t w : {4, 479 - 240, 320}) s.sendWord(w);  // red, in the middle

  const RgbImage::Pixel yellow = {255, 255, 85}, red = {170, 0, 0};
  RgbImage shot = waitForScreen(display, [&](const RgbImage& i) {
    return boxOf(i, yellow).found() && boxOf(i, red).found();
  });
  Box frame = boxOf(shot, yellow);
  ASSERT_TRUE(frame.found()) << "no graphics in the window";
  EXPECT_EQ(geometryOf(display, id), before) << "the window moved or changed its size";
  // 800 rows for 480: the width in proportion, 1066 of the window's 1280, in the middle.
  EXPECT_EQ(frame.top, before.y);
  EXPECT_EQ(frame.bottom, before.y + 799);
  EXPECT_EQ(frame.right - frame.left + 1, 1066);
  EXPECT_EQ(frame.left, before.x + (1280 - 1066) / 2);
  Box dot = boxOf(shot, red);
  EXPECT_NEAR(dot.left - frame.left, 320 * 1066 / 640, 1);
  EXPECT_NEAR(dot.top - frame.top, 240 * 800 / 480, 1);

  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// Draws 640 x 480 graphics of alternating rows: yellow (colour 14) and blue (colour 1).
void drawAlternatingRows(ServerProcess& s) {
  s.request(service::kUser, user::kInitialiseGraphics);
  ASSERT_EQ(s.receiveWord(), 639);
  ASSERT_EQ(s.receiveWord(), 479);
  ASSERT_EQ(s.receiveWord(), 16);
  for (int y = 0; y < 480; ++y) {
    s.request(service::kUser, user::kDrawLine);
    for (int32_t w : {y % 2 ? 1 : 14, y, 639, y, 0}) s.sendWord(w);
  }
}

// The runs of one colour down column x of the window at g, black (the margins) left out.
std::vector<RgbImage::Pixel> bandsDown(const RgbImage& shot, const Geometry& g, int x) {
  std::vector<RgbImage::Pixel> bands;
  for (int y = g.y; y < g.y + g.height && y < shot.height; ++y) {
    const RgbImage::Pixel p = shot.at(x, y);
    if (p == RgbImage::Pixel{0, 0, 0}) continue;
    if (bands.empty() || bands.back() != p) bands.push_back(p);
  }
  return bands;
}

// Every pixel under a display of 1280 x 800: the whole screen opens at twice the size (80 x 25
// cells of 16 x 32), and 640 x 480 graphics of alternating rows show all 480 rows. A window
// that cannot show them at 1:1 grows to their size (at a whole factor) while they are open,
// and goes back when they close; one whose size the user chose keeps it, and the picture is
// shrunk into it by averaging, so that every row of it mixes the two colours (a dropped row
// would leave rows of one colour).
TEST_F(GraphicsWindow, EveryRowOfTheGraphicsShows) {
  for (const char* tool : {"Xvfb", "xwd", "convert", "xdotool"})
    if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed: no window picture test";
  struct Case {
    const char* what;
    int displayWidth, displayHeight;
    Geometry userSize;  // the size the user gives the text window first, if any
    int textWidth, textHeight, graphicsWidth, graphicsHeight;
  } cases[] = {
      {"1280 x 800", 1280, 800, {}, 1280, 800, 1280, 800},
      {"1000 x 700: the window grows", 1000, 700, {}, 640, 400, 640, 480},
      {"the user's size", 1280, 800, {0, 0, 600, 380}, 600, 380, 600, 380},
  };
  const RgbImage::Pixel yellow = {255, 255, 85}, blue = {0, 0, 170};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualX x(c.displayWidth, c.displayHeight);
    if (!x.display()) GTEST_SKIP() << "Xvfb could not be started: no window picture test";
    const std::string display = *x.display();
    ServerProcess s({.env = {{"VORLIX_SCREEN", "window"},
                             {"VORLIX_VIDEO", "window"},
                             {"DISPLAY", display},
                             {"WAYLAND_DISPLAY", ""},
                             {"ASAN_OPTIONS", "detect_leaks=0"}}});
    ASSERT_TRUE(s.waitForOutput("Re-connecting...\n", kWindowStartMs));
    const std::string id = serverWindow(display);
    ASSERT_FALSE(id.empty()) << "no window";
    if (c.userSize.width > 0) {
      run("env DISPLAY=" + display + " xdotool windowsize --sync " + id + " " +
          std::to_string(c.userSize.width) + " " + std::to_string(c.userSize.height));
      // The text mode takes the new size: as many cells of 16 x 32 as fit.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int rows = 0;
      do {
        s.request(service::kTerm, term::kGetRows);
        rows = s.receiveWord();
      } while (rows != c.userSize.height / 32 && std::chrono::steady_clock::now() < end);
      EXPECT_EQ(rows, c.userSize.height / 32);
    }
    const Geometry text = geometryOf(display, id);
    EXPECT_EQ(text.width, c.textWidth);
    EXPECT_EQ(text.height, c.textHeight);

    drawAlternatingRows(s);
    Geometry g;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do g = geometryOf(display, id);
    while (g.height != c.graphicsHeight && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(g.width, c.graphicsWidth);
    EXPECT_EQ(g.height, c.graphicsHeight);
    const int middle = g.x + g.width / 2;
    if (c.graphicsHeight >= 480) {
      RgbImage shot = waitForScreen(
          display, [&](const RgbImage& i) { return bandsDown(i, g, middle).size() == 480; });
      auto bands = bandsDown(shot, g, middle);
      EXPECT_EQ(bands.size(), 480u) << "rows of the graphics went missing";
      if (!bands.empty()) {
        EXPECT_EQ(bands.front(), blue);  // the top row, 479 from the bottom
      }
    } else {
      // Shrunk: 380 rows for 480, every one of them a mix.
      auto mixed = [&](const RgbImage& i) {
        int rows = 0;
        for (int y = g.y; y < g.y + g.height; ++y) {
          const RgbImage::Pixel p = i.at(middle, y);
          if (p == yellow || p == blue || p == RgbImage::Pixel{0, 0, 0}) return false;
          ++rows;
        }
        return rows == c.graphicsHeight;
      };
      EXPECT_TRUE(mixed(waitForScreen(display, mixed))) << "a row of one colour: decimated";
    }

    s.request(service::kUser, user::kCloseGraphics);
    end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do g = geometryOf(display, id);
    while (g.height != c.textHeight && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(g, text) << "the window did not go back to its size";
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);
  }
}

// The window's close button ends the server as a hang-up of its terminal does (exit code
// 129, open files written out), whether it is the whole screen or the graphics screen alone,
// and whether graphics are open or not.
TEST_F(GraphicsWindow, TheCloseButtonEndsTheServerAsAHangUpDoes) {
  for (const char* tool : {"Xvfb", "xdotool"})
    if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed: no window close test";
  VirtualX x(1400, 1100);
  if (!x.display()) GTEST_SKIP() << "Xvfb could not be started: no window close test";
  const std::string display = *x.display();
  struct Case {
    const char* what;
    const char* screen;
    bool graphics;
  } cases[] = {{"the whole screen in the text mode", "window", false},
               {"the whole screen with graphics open", "window", true},
               {"the graphics window", "terminal", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProcess s({.env = {{"VORLIX_SCREEN", c.screen},
                             {"VORLIX_VIDEO", "window"},
                             {"DISPLAY", display},
                             {"WAYLAND_DISPLAY", ""},
                             {"ASAN_OPTIONS", "detect_leaks=0"}}});
    ASSERT_TRUE(s.waitForOutput("Re-connecting...\n", kWindowStartMs));
    if (c.graphics) {
      s.request(service::kUser, user::kInitialiseGraphics);
      ASSERT_EQ(s.receiveWord(), 639);
      s.receive(8);
    }
    std::string id =
        run("env DISPLAY=" + display + " xdotool search --sync --classname '^vorlix$'");
    ASSERT_FALSE(id.empty()) << "no window";
    ASSERT_TRUE(askWindowToClose(display, id.substr(0, id.find('\n'))));
    EXPECT_EQ(s.waitExit(), 128 + SIGHUP);
  }
}

}  // namespace
}  // namespace vx::test
