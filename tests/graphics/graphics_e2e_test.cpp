// The USER services through the real binary, with the graphics screen in memory only and its
// snapshots checked pixel by pixel.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "core/protocol.h"
#include "graphics/png_image.h"
#include "services/exe_client.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

using Pixel = RgbImage::Pixel;
using Expected = std::map<std::pair<int, int>, Pixel>;  // (x, y) from the top left

// Checks every pixel of the snapshot: the expected ones, and the background elsewhere.
void expectPicture(const RgbImage& shot, int width, int height, const Expected& expected,
                   Pixel background = {0, 0, 0}) {
  ASSERT_EQ(shot.error, "");
  ASSERT_EQ(shot.width, width);
  ASSERT_EQ(shot.height, height);
  int wrong = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto it = expected.find({x, y});
      Pixel want = it == expected.end() ? background : it->second;
      if (shot.at(x, y) != want && ++wrong <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << shot.at(x, y)[0] << ","
                      << shot.at(x, y)[1] << "," << shot.at(x, y)[2];
    }
  EXPECT_EQ(wrong, 0);
}

class GraphicsEndToEnd : public ::testing::Test {
 protected:
  ServerOptions options(std::vector<std::string> args = {}) {
    return {.args = std::move(args), .env = {{"VORLIX_SNAPSHOT", shotPath()}}};
  }
  std::string shotPath() const { return dir.file("shot.png"); }
  void words(ServerProcess& s, std::initializer_list<int32_t> ws) {
    for (int32_t w : ws) s.sendWord(w);
  }
  // A reply after the requests before it: once it is back, they have all been served.
  void sync(ServerProcess& s) {
    s.request(service::kUser, user::kGetPaletteBlock);
    s.sendWord(3);
    ASSERT_EQ(s.receive(3).size(), 3u);
  }

  TempDir dir;
};

TEST_F(GraphicsEndToEnd, SixteenColourDrawingShowsInTheSnapshotAtClose) {
  ServerProcess s(options());
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  s.request(service::kUser, user::kInitialiseGraphics);
  EXPECT_EQ(s.receiveWord(), 639);
  EXPECT_EQ(s.receiveWord(), 479);
  EXPECT_EQ(s.receiveWord(), 16);
  s.request(service::kUser, user::kPixelRun);  // a run at y = 0: the bottom row
  words(s, {0, 10, 3});
  s.send({4, 12, 14});
  s.request(service::kUser, user::kSetPixel);  // colour, y, x: the top right corner
  words(s, {9, 479, 639});
  s.request(service::kUser, user::kDrawLine);  // colour, y2, x2, y1, x1
  words(s, {2, 100, 50, 100, 20});
  s.request(
      service::kUser,
      user::kSetWriteMode);  // exclusive-or: a line across the first one takes its crossing away
  words(s, {3});
  s.request(service::kUser, user::kDrawLine);
  words(s, {2, 110, 30, 90, 30});
  s.request(service::kUser, user::kCloseGraphics);
  sync(s);

  Expected expected = {{{10, 479}, {170, 0, 0}},  // colour 4
                       {{11, 479}, {255, 85, 85}},
                       {{12, 479}, {255, 255, 85}},
                       {{639, 0}, {85, 85, 255}}};
  for (int x = 20; x <= 50; ++x)
    if (x != 30) expected[{x, 379}] = {0, 170, 0};
  for (int y = 369; y <= 389; ++y)
    if (y != 379) expected[{30, y}] = {0, 170, 0};
  expectPicture(readPng(shotPath()), 640, 480, expected);

  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_EQ(s.errors(), "");
}

TEST_F(GraphicsEndToEnd, FormFeedClearsTheGraphicsScreenAndThePaletteShows) {
  ServerProcess s(options());
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  s.request(service::kUser, user::kInitialiseGraphics3);
  EXPECT_EQ(s.receive(12).size(), 12u);
  s.request(service::kUser, user::kSetPixel);
  words(s, {15, 200, 200});
  s.send({12});  // form feed: the graphics screen is cleared
  s.request(service::kUser, user::kSetPixel);
  words(s, {1, 0, 0});
  s.request(service::kUser,
            user::kSetPaletteBlock);  // register 0 becomes dark red, register 1 (colour 1) white
  s.sendWord(6);
  s.send({128, 0, 0, 255, 255, 255});
  s.request(service::kUser, user::kCloseGraphics);
  sync(s);
  expectPicture(readPng(shotPath()), 640, 480, {{{0, 479}, {255, 255, 255}}}, {130, 0, 0});
  // Nothing of the form feed reached the screen as a byte.
  EXPECT_EQ(s.output().find('\f'), std::string::npos);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

TEST_F(GraphicsEndToEnd, SvgaModeSnapshotWhenTheServerEndsWithGraphicsOpen) {
  ServerProcess s(options({"-v", "0"}));
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  s.request(service::kUser, user::kInitialiseGraphics2);
  EXPECT_EQ(s.receiveWord(), 319);
  EXPECT_EQ(s.receiveWord(), 199);
  EXPECT_EQ(s.receiveWord(), 256);
  s.request(service::kUser, user::kPixelRun);
  words(s, {199, 0, 4});  // y = maximum y: the top row
  s.send({40, 48, 32, 6});
  s.request(service::kUser, user::kDrawLine);
  words(s, {200, 0, 319, 0, 316});
  sync(s);
  EXPECT_FALSE(std::filesystem::exists(shotPath()));  // no close yet
  s.stopServer(5);
  EXPECT_EQ(s.waitExit(), 5);
  Expected expected = {
      {{0, 0}, {255, 0, 0}}, {{1, 0}, {0, 255, 0}}, {{2, 0}, {0, 0, 255}}, {{3, 0}, {170, 85, 0}}};
  for (int x = 316; x <= 319; ++x) expected[{x, 199}] = {32, 32, 65};  // register 200: 8, 8, 16
  expectPicture(readPng(shotPath()), 320, 200, expected);
}

// A pixel run that the link cuts short draws the colours that came and leaves the rest of
// the run as it was: no pixel in the colour of the byte that timed out, none blacked out.
TEST_F(GraphicsEndToEnd, APixelRunCutShortDrawsOnlyTheBytesThatCame) {
  ServerProcess s(options());
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  s.request(service::kUser, user::kInitialiseGraphics);
  EXPECT_EQ(s.receive(12).size(), 12u);
  s.request(service::kUser, user::kPixelRun);  // six yellow pixels on the bottom row
  words(s, {0, 0, 6});
  s.send(std::vector<uint8_t>(6, 14));
  s.request(service::kUser, user::kPixelRun);  // six more promised over them, two sent
  words(s, {0, 0, 6});
  s.send({1, 2});
  ASSERT_TRUE(s.waitForOutput("<timeout>"));
  s.request(service::kUser, user::kCloseGraphics);
  sync(s);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  // The bottom row (the notice "<timeout>" is written at the top of the screen).
  const RgbImage shot = readPng(shotPath());
  ASSERT_EQ(shot.error, "");
  const Pixel blue = {0, 0, 170}, green = {0, 170, 0}, yellow = {255, 255, 85};
  const std::vector<Pixel> row = {blue, green, yellow, yellow, yellow, yellow, {0, 0, 0}};
  for (int x = 0; x < static_cast<int>(row.size()); ++x) EXPECT_EQ(shot.at(x, 479), row[x]) << x;
}

TEST_F(GraphicsEndToEnd, SnapshotWhenATerminationSignalEndsTheServer) {
  ServerProcess s(options());
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  s.request(service::kUser, user::kInitialiseGraphics);
  EXPECT_EQ(s.receive(12).size(), 12u);
  s.request(service::kUser, user::kSetPixel);
  words(s, {10, 0, 639});
  sync(s);
  s.signal(SIGTERM);
  EXPECT_EQ(s.waitExit(), 128 + SIGTERM);
  expectPicture(readPng(shotPath()), 640, 480, {{{639, 479}, {85, 255, 85}}});
}

// A relative snapshot name means the directory the server was started in, wherever the
// Forth system has moved the current directory since.
TEST_F(GraphicsEndToEnd, RelativeSnapshotNameStaysInTheStartingDirectory) {
  std::filesystem::create_directories(dir.file("elsewhere"));
  ServerProcess s({.env = {{"VORLIX_SNAPSHOT", "shot.png"}}, .cwd = dir.path()});
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  EXPECT_EQ(ExeClient(s).changeDirectory("elsewhere"), 0);
  s.request(service::kUser, user::kInitialiseGraphics);
  EXPECT_EQ(s.receive(12).size(), 12u);
  s.request(service::kUser, user::kSetPixel);
  words(s, {12, 0, 0});
  s.request(service::kUser, user::kCloseGraphics);
  sync(s);
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere/shot.png")));
  expectPicture(readPng(shotPath()), 640, 480, {{{0, 479}, {255, 85, 85}}});
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

TEST_F(GraphicsEndToEnd, WithoutASnapshotEveryFunctionIsServed) {
  ServerProcess s({});
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  s.request(service::kUser, user::kInitialiseGraphics);
  EXPECT_EQ(s.receive(12).size(), 12u);
  s.request(service::kUser, user::kPixelRun);
  words(s, {0, 0, 2000});
  s.send(std::vector<uint8_t>(2000, 3));
  s.request(service::kUser, user::kNoAction);
  s.request(service::kUser, user::kIgnoredWord);
  s.sendWord(1);
  s.request(service::kUser, 12);
  ASSERT_TRUE(s.waitForOutput("<USER:12>"));
  s.request(service::kUser, user::kGetPaletteBlock);
  s.sendWord(1203);
  auto palette = s.receive(1203);
  ASSERT_EQ(palette.size(), 1203u);
  EXPECT_EQ(palette[3 * 6 + 1], 168);  // register 6 of the 16-colour table: 42, 42, 0
  EXPECT_EQ(palette[1202], 0);
  s.request(service::kUser, user::kCloseGraphics);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  // Nothing on standard error but the line that says where the screen is.
  EXPECT_EQ(s.errors().rfind("vorlix: the graphics screen is in memory only", 0), 0u) << s.errors();
  EXPECT_EQ(std::ranges::count(s.errors(), '\n'), 1) << s.errors();
}

// Graphics that nobody sees: the first time they open, one line on standard error says that
// the screen is in memory only and how to see it; not again, and not when snapshots are written.
TEST_F(GraphicsEndToEnd, GraphicsWithoutAWindowSayOnceThatTheyAreInMemoryOnly) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string line;
  } cases[] = {
      {{{"VORLIX_VIDEO", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
       "vorlix: the graphics screen is in memory only (no display): to see it, set "
       "VORLIX_SNAPSHOT=FILE.png (written when graphics close) or run on a display (DISPLAY or "
       "WAYLAND_DISPLAY)\n"},
      {{{"VORLIX_VIDEO", "none"}, {"DISPLAY", ":99"}},
       "vorlix: the graphics screen is in memory only (VORLIX_VIDEO=none): to see it, set "
       "VORLIX_SNAPSHOT=FILE.png (written when graphics close) or VORLIX_VIDEO=window\n"},
      {{{"VORLIX_VIDEO", "none"}, {"VORLIX_SNAPSHOT", shotPath()}}, ""},
  };
  for (const Case& c : cases) {
    ServerProcess s({.env = c.env});
    ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
    for (int i = 0; i < 2; ++i) {
      s.request(service::kUser, user::kInitialiseGraphics);
      EXPECT_EQ(s.receive(12).size(), 12u);
      s.request(service::kUser, user::kCloseGraphics);
    }
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);
    EXPECT_EQ(s.errors(), c.line);
  }
}

// On a terminal that shows both the screen and standard error, the server's own line starts
// on a line of its own where the board's text stopped inside one, and the board's text goes
// on at the start of the next.
TEST_F(GraphicsEndToEnd, TheServersLineOnTheScreensTerminalHasALineOfItsOwn) {
  ServerProcess s(
      {.env = {{"VORLIX_VIDEO", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, .pty = true});
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\r\n"));
  s.send({'a', 'b', 'c'});
  s.request(service::kUser, user::kInitialiseGraphics);
  EXPECT_EQ(s.receive(12).size(), 12u);
  s.send({'d', 'e', 'f'});
  s.request(service::kUser, user::kCloseGraphics);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  const std::string& out = s.output();
  EXPECT_NE(out.find("abc\r\nvorlix: the graphics screen is in memory only"), std::string::npos)
      << out;
  EXPECT_NE(out.find("(DISPLAY or WAYLAND_DISPLAY)\r\ndef"), std::string::npos) << out;
}

TEST_F(GraphicsEndToEnd, WindowWithoutADisplayKeepsTheScreenInMemory) {
  ServerProcess s({.env = {{"VORLIX_VIDEO", "window"},
                           {"DISPLAY", ""},
                           {"WAYLAND_DISPLAY", ""},
                           {"VORLIX_SNAPSHOT", shotPath()}}});
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  s.request(service::kUser, user::kInitialiseGraphics);
  EXPECT_EQ(s.receiveWord(), 639);
  EXPECT_EQ(s.receiveWord(), 479);
  EXPECT_EQ(s.receiveWord(), 16);
  s.request(service::kUser, user::kSetPixel);
  words(s, {15, 479, 0});
  s.request(service::kUser, user::kCloseGraphics);
  sync(s);
  expectPicture(readPng(shotPath()), 640, 480, {{{0, 0}, {255, 255, 255}}});
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_EQ(s.errors(),
            "vorlix: no window for the graphics screen: no display (DISPLAY and WAYLAND_DISPLAY "
            "are unset); it is kept in memory only\n");
}

// A display that is set but has no server: the line names that display, as the user set it,
// and no setting of the server's own. Into the file or pipe that is also the screen (2>&1),
// the line starts on a line of its own after the board's text.
TEST_F(GraphicsEndToEnd, ADisplayWithoutAServerIsNamedOnALineOfItsOwn) {
  // Xvfb takes the lowest free display number: none of the tests' servers is at 4091.
  ServerProcess s({.program = "/bin/sh",
                   .args = {"-c", "exec \"$0\" 2>&1", VORLIX_BIN},
                   .env = {{"VORLIX_VIDEO", ""},
                           {"DISPLAY", ":4091"},
                           {"WAYLAND_DISPLAY", ""},
                           {"ASAN_OPTIONS", "detect_leaks=0"}}});
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  s.send({'a', 'b', 'c'});
  s.request(service::kUser, user::kInitialiseGraphics);
  EXPECT_EQ(s.receive(12).size(), 12u);
  s.send({'d', 'e', 'f'});
  s.request(service::kUser, user::kCloseGraphics);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_NE(s.output().find(
                "abc\nvorlix: no window for the graphics screen: the display could not be opened "
                "(DISPLAY=:4091): no display server answers there, or it refuses this user; it is "
                "kept in memory only\ndef"),
            std::string::npos)
      << s.output();
  EXPECT_EQ(s.output().find("VORLIX_VIDEO"), std::string::npos) << s.output();

  // The whole screen in the window cannot go on without it: the setting the user did set.
  ServerProcess screen({.env = {{"VORLIX_LINK", "exec:cat"},
                                {"VORLIX_VIDEO", ""},
                                {"VORLIX_SCREEN", "window"},
                                {"DISPLAY", ":4091"},
                                {"WAYLAND_DISPLAY", ""},
                                {"ASAN_OPTIONS", "detect_leaks=0"}},
                        .link = false});
  EXPECT_EQ(screen.waitExit(), 1);
  EXPECT_EQ(screen.errors(),
            "error: VORLIX_SCREEN=window: the display could not be opened (DISPLAY=:4091): no "
            "display server answers there, or it refuses this user\n");
}

// Whether a process has a file whose name holds `name` mapped.
bool maps(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(in, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

// The window's library, and SDL with it, is loaded only when a window is to open: a server on
// a display that opens none maps neither; the first graphics request loads it (here the
// display cannot be reached, so the screen is kept in memory).
TEST_F(GraphicsEndToEnd, TheWindowsLibraryIsLoadedOnlyWhenAWindowOpens) {
  // LeakSanitizer would count what D-Bus keeps when SDL finds no display (it is never freed
  // there); the server's own allocations are checked by the other tests.
  ServerProcess s({.env = {{"VORLIX_VIDEO", ""},
                           {"DISPLAY", ":97531"},
                           {"WAYLAND_DISPLAY", ""},
                           {"ASAN_OPTIONS", "detect_leaks=0"}}});
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  s.request(service::kExe, exe::kFixedAnswer);
  EXPECT_EQ(s.receiveWord(), 67);
  EXPECT_FALSE(maps(s.pid(), "vorlix-window.so"));
  EXPECT_FALSE(maps(s.pid(), "libSDL2"));
  s.request(service::kUser, user::kInitialiseGraphics);
  EXPECT_EQ(s.receive(12).size(), 12u);
  EXPECT_TRUE(maps(s.pid(), "vorlix-window.so"));
  EXPECT_TRUE(maps(s.pid(), "libSDL2"));
  s.request(service::kUser, user::kCloseGraphics);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_NE(s.errors().find("the display could not be opened (DISPLAY=:97531)"), std::string::npos)
      << s.errors();
}

// The most address space the process has had, in bytes (0 when it cannot be read).
size_t peakAddressSpace(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  size_t kib = 0;
  while (status >> key)
    if (key == "VmPeak:" && status >> kib) return kib * 1024;
  return 0;
}

// Under an address space limit a little above what the server uses before graphics, the
// first graphics request cannot have its screen (1024 x 768 bytes): the server says so with
// an error message and ends with 1, it does not abort.
TEST_F(GraphicsEndToEnd, AScreenThatCannotBeHadIsAnErrorMessageNotAnAbort) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit would leave";
#endif
  size_t before = 0;
  {
    ServerProcess probe(options({"-v", "4"}));
    ASSERT_TRUE(probe.waitForOutput("Re-connecting...\n"));
    sync(probe);
    before = peakAddressSpace(probe.pid());
    probe.stopServer(0);
    EXPECT_EQ(probe.waitExit(), 0);
  }
  ASSERT_GT(before, 0u);
  ServerOptions o = options({"-v", "4"});
  o.maxMemory = before + 256 * 1024;
  ServerProcess s(o);
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  sync(s);  // served as usual under the limit
  s.request(service::kUser, user::kInitialiseGraphics);
  EXPECT_EQ(s.waitExit(), 1);
  EXPECT_NE(s.errors().find("error: Out of memory\n"), std::string::npos) << s.errors();
}

TEST_F(GraphicsEndToEnd, BadVideoSettingIsAnErrorBeforeTheLink) {
  ServerProcess s({.env = {{"VORLIX_VIDEO", "screen"}}});
  EXPECT_EQ(s.waitExit(), 1);
  EXPECT_NE(s.errors().find("error: bad VORLIX_VIDEO value 'screen'"), std::string::npos)
      << s.output();
  EXPECT_EQ(s.output().find("Re-connecting"), std::string::npos);
  EXPECT_TRUE(s.receiveUntilQuiet(100).empty());
}

}  // namespace
}  // namespace vx::test
