// With the window as the whole screen, the window answers wherever the server sleeps: the
// stop hotkey typed into it and its close button end the server while it waits for a screen
// that nobody reads, for a board that stops reading, for a FIFO that gives nothing, for a
// board that never answers, and in the reset pulse. What the board wrote to its files before
// is on disk. Skipped where no X server can be started.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/protocol.h"
#include "services/exe_client.h"
#include "support/server_process.h"
#include "support/x_window.h"

namespace vx::test {
namespace {

// SDL's start and the first frame on a virtual X server of a loaded machine can take seconds.
constexpr int kWindowStartMs = 30000;

const char kKept[] = "written before the stall\n";

// The environment of a server whose whole screen is the window on the display.
std::vector<std::pair<std::string, std::string>> windowEnv(const std::string& display) {
  // LeakSanitizer would count what D-Bus and the X libraries keep to the end.
  return {{"VORLIX_SCREEN", "window"},
          {"VORLIX_VIDEO", "window"},
          {"DISPLAY", display},
          {"WAYLAND_DISPLAY", ""},
          {"ASAN_OPTIONS", "detect_leaks=0"}};
}

// What the user does in the window, with the exit code it gives.
struct WindowStop {
  const char* name;
  std::function<void(const std::string& display, const std::string& window)> act;
  int code;
};
const WindowStop kWindowStops[] = {
    {"F10 S typed into the window",
     [](const std::string& display, const std::string& window) {
       typeInto(display, window, "F10 S");
     },
     0},
    {"the close button",
     [](const std::string& display, const std::string& window) {
       askWindowToClose(display, window);
     },
     128 + SIGHUP},
};

// The stop comes while the server is stuck (asleep with the request in hand); the server
// ends on it (without the window in the wait it would sleep on until a signal came).
void stopWhileStuck(ServerProcess& s, const std::string& display, const WindowStop& stop) {
  const std::string window = serverWindow(display);
  ASSERT_FALSE(window.empty()) << "no window";
  usleep(200000);
  ASSERT_TRUE(s.waitUntilAsleep("poll"));
  stop.act(display, window);
  EXPECT_EQ(s.waitExit(), stop.code);
  // Not after a wait that gave up, back in the idle loop.
  EXPECT_EQ(s.output().find("<timeout>"), std::string::npos) << s.output();
}

// Where the server is stuck, made so through the link.
struct Stuck {
  const char* name;
  // A link of two pipes of one page (fd:50,51) instead of the socket: a reply larger than a
  // page does not fit.
  bool pipeLink;
  std::function<void(ServerProcess&, ExeClient&)> stick;
};

class WindowInEveryWait : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool"})
      if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed: no window test";
    x = std::make_unique<VirtualX>(1280, 800);
    if (!x->display()) GTEST_SKIP() << "Xvfb could not be started: no window test";
  }

  std::unique_ptr<VirtualX> x;
};

TEST_F(WindowInEveryWait, TheStopHotkeyAndTheCloseButtonActWhereverTheServerSleeps) {
  const std::string display = *x->display();
  const Stuck cases[] = {
      {"a screen that nobody reads", false,
       [](ServerProcess& s, ExeClient&) {
         s.holdOutput(true);
         // Terminal output (the window's text, and its transcript on standard output)
         // beyond what the pipe and the server's buffers take.
         s.send(std::vector<uint8_t>(100000, 'x'));
       }},
      {"a board that stops reading", true,
       [](ServerProcess& s, ExeClient&) {
         // The largest palette block: 32767 bytes, more than the link's pipe holds.
         s.request(service::kUser, user::kGetPaletteBlock);
         s.sendWord(32767);
       }},
      {"a FIFO that gives nothing", false,
       [](ServerProcess& s, ExeClient& exe) {
         Opened o = exe.open("fifo", 3);
         s.request(service::kExe, exe::kReadFile);
         s.sendWord(o.handle);
         s.sendWord(10);
       }},
      {"a board that never answers (the quiet board's hint)", false,
       [](ServerProcess&, ExeClient&) {}},
  };
  for (const Stuck& c : cases) {
    for (const WindowStop& stop : kWindowStops) {
      SCOPED_TRACE(std::string(c.name) + ", " + stop.name);
      TempDir dir;
      std::string fifo = dir.file("fifo");
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // a writer that writes nothing
      ASSERT_GE(writer, 0);
      ServerOptions o{.env = windowEnv(display), .cwd = dir.path(), .keepStdinOpen = true};
      int fromServer = -1;
      if (c.pipeLink) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(fcntl(out[0], F_SETPIPE_SZ, 4096), 4096);
        ASSERT_EQ(dup2(in[0], 50), 50);
        ASSERT_EQ(dup2(out[1], 51), 51);
        close(in[0]);
        close(out[1]);
        o.env.push_back({"VORLIX_LINK", "fd:50,51"});
        o.link = false;
        auto s = std::make_unique<ServerProcess>(o);
        close(50);
        close(51);
        s->adoptLink(in[1]);
        fromServer = out[0];
        // The replies come on the pipe the test reads itself.
        ASSERT_TRUE(s->waitForOutput("Re-connecting...\n", kWindowStartMs));
        s->request(service::kExe, exe::kCreateFile);
        s->sendString("kept.bin");
        s->sendWord(4);
        auto opened = readFrom(fromServer, 8);
        ASSERT_EQ(opened.size(), 8u);
        s->request(service::kExe, exe::kWriteFile);
        s->sendWord(opened[0] | opened[1] << 8);
        s->sendWord(sizeof kKept - 1);
        s->send(bytes(kKept));
        EXPECT_EQ(readFrom(fromServer, 4), word(0));
        ExeClient exe(*s);
        c.stick(*s, exe);
        stopWhileStuck(*s, display, stop);
        close(fromServer);
      } else {
        ServerProcess s(o);
        ASSERT_TRUE(s.waitForOutput("Re-connecting...\n", kWindowStartMs)) << s.errors();
        ExeClient exe(s);
        Opened kept = exe.create("kept.bin", 4);
        EXPECT_EQ(exe.write(kept.handle, kKept), 0);
        c.stick(s, exe);
        stopWhileStuck(s, display, stop);
      }
      EXPECT_EQ(dir.read("kept.bin"), kKept);
      close(writer);
    }
  }
}

// The window opens before the board is reset: its close button in the reset pulse ends the
// server there, and the board is not let out of reset. The program on the exec: link notes the
// reset that ends it and takes its time to go; the close comes meanwhile.
TEST_F(WindowInEveryWait, TheCloseButtonActsInTheResetPulse) {
  const std::string display = *x->display();
  TempDir dir, install;
  dir.write("board.sh",
            "echo start >> \"$1/starts\"\n"
            "trap 'echo > \"$1/reset\"; sleep 0.9; exit 0' TERM\n"
            "while :; do sleep 0.05; done\n");
  ServerOptions o{.args = {"-r", "-d", install.path()},
                  .env = windowEnv(display),
                  .cwd = dir.path(),
                  .keepStdinOpen = true,
                  .link = false};
  o.env.push_back({"VORLIX_LINK", "exec:sh board.sh " + dir.path()});
  ServerProcess s(o);
  bool reset = false;
  for (int i = 0; i < 5000 && !reset; ++i) {
    reset = std::filesystem::exists(dir.file("reset"));
    if (!reset) ::usleep(2000);
  }
  ASSERT_TRUE(reset) << "the program was not ended by the reset";
  const std::string window = serverWindow(display);
  ASSERT_FALSE(window.empty()) << "no window";
  ASSERT_TRUE(askWindowToClose(display, window));
  EXPECT_EQ(s.waitExit(), 128 + SIGHUP);
  EXPECT_EQ(dir.read("starts"), "start\n") << "the board was let out of reset";
}

}  // namespace
}  // namespace vx::test
