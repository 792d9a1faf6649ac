// The real vorlix binary on the Linux link driver's device, with the board simulator behind
// the driver (tests/models/link_driver.cpp plays the driver as its source has it: requests
// for the status registers and the reset, requests refused after the first transfer until
// the device is opened again, reads that wait for their full count, no poll).

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/proc_stats.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

const std::string kDemo = std::string(VORLIX_SOURCE_DIR) + "/demo";
const std::string kBoard = VORLIX_BOARD_BIN;

// A device path that the preloaded driver serves, with a board behind it.
struct DriverDevice {
  TempDir dir;
  std::string path = dir.file("link0");

  DriverDevice() {
    dir.write("link0", "");
    ::chmod(path.c_str(), 0600);
  }

  // `board` runs from power-on; `afterReset` (when given) from every reset on.
  ServerOptions server(std::vector<std::string> args, const std::string& board,
                       const std::string& afterReset = "", const std::string& version = "") {
    ServerOptions o;
    o.link = false;
    o.args = std::move(args);
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env = {{"VORLIX_LINK", path},
             {"LD_PRELOAD", VORLIX_LINK_DRIVER},
             {"VORLIX_LINKDRIVER_PATH", path},
             {"VORLIX_LINKDRIVER_LOG", dir.file("driver.log")},
             {"VORLIX_LINKDRIVER_BOARD", board},
             // The sanitizer's runtime no longer comes first, which it would refuse.
             {"ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") +
                                  "verify_asan_link_order=0"}};
    if (!afterReset.empty()) o.env.push_back({"VORLIX_LINKDRIVER_BOARD_AFTER_RESET", afterReset});
    if (!version.empty()) o.env.push_back({"VORLIX_LINKDRIVER_VERSION", version});
    return o;
  }

  std::string log() const { return dir.read("driver.log"); }
  // The board program that runs now.
  pid_t board() const {
    std::string text = log();
    size_t at = text.rfind("board ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 6);
  }
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void expectNoNotices(ServerProcess& s) {
  for (const char* notice : {"<timeout>", "<SERVER:", "<EXE:", "<TERM:", "<USER:", "error:"})
    EXPECT_EQ(s.output().find(notice), std::string::npos) << notice << " in:\n" << s.output();
}

// A board that has run Forth since before the server came is reset by /r (the driver's reset
// request, whichever number the driver's version knows it by) and booted.
TEST(LinkDriver, ResetReachesTheBoardAndItBootsAndServes) {
  for (const char* version : {"0.93", "0.92"}) {
    DriverDevice device;
    ServerOptions o = device.server({"-d", kDemo, "-r", "1", "2", "+", "."}, kBoard + " --no-boot",
                                    kBoard, version);
    o.stdinText = "BYE\r";
    ServerProcess s(o);
    EXPECT_EQ(s.waitExit(20000), 0) << version << "\n" << s.output();
    EXPECT_NE(s.output().find("Booting Vorlix...\nVorlix Forth on the board simulator "
                              "(transputer type 0, vx4fde__.x)"),
              std::string::npos)
        << version << "\n"
        << s.output();
    EXPECT_NE(s.output().find("1 2 + . 3  ok\r\nBYE "), std::string::npos) << s.output();
    expectNoNotices(s);
    std::string log = device.log();
    EXPECT_EQ(count(log, "reset\n"), 1u) << version << "\n" << log;
    EXPECT_EQ(count(log, "read "), 0u) << "reads of more than one byte:\n" << log;
  }
}

// Without /r the server re-connects to the board that runs, looks at its status after its
// reads and writes (the device opened again each time the driver refuses), and the board's
// stop request ends it with the board's code.
TEST(LinkDriver, ASessionWithABoardThatIsUpEndsWithItsStop) {
  DriverDevice device;
  ServerOptions o = device.server({"-d", kDemo, "6", "7", "*", "."}, kBoard + " --no-boot");
  o.stdinText = "42 HALT\r";
  ServerProcess s(o);
  EXPECT_EQ(s.waitExit(20000), 42) << s.output();
  EXPECT_NE(s.output().find("Re-connecting...\n"), std::string::npos) << s.output();
  EXPECT_NE(s.output().find("6 7 * . 42  ok"), std::string::npos) << s.output();
  expectNoNotices(s);
  std::string log = device.log();
  EXPECT_EQ(count(log, "reset\n"), 0u) << log;
  EXPECT_GT(count(log, "open\n"), 1u) << "the device was never opened again:\n" << log;
}

// Started through sudo, the server is no longer root when the driver needs its device opened
// again (the device is root's alone): a helper that stayed root opens it for the server.
TEST(LinkDriver, AServerThatGaveUpRootStillOpensTheDeviceAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  DriverDevice device;
  ::chmod(device.dir.path().c_str(), 0777);
  device.dir.write("driver.log", "");
  ::chmod(device.dir.file("driver.log").c_str(), 0666);
  ServerOptions o =
      device.server({"-d", kDemo, "-r", "6", "7", "*", "."}, kBoard + " --no-boot", kBoard);
  o.env.push_back({"SUDO_UID", std::to_string(nobody->pw_uid)});
  o.env.push_back({"SUDO_GID", std::to_string(nobody->pw_gid)});
  o.stdinText = "42 HALT\r";
  ServerProcess s(o);
  EXPECT_EQ(s.waitExit(20000), 42) << s.output() << s.errors();
  EXPECT_NE(s.output().find("6 7 * . 42  ok"), std::string::npos) << s.output();
  expectNoNotices(s);
  EXPECT_GT(count(device.log(), "open\n"), 1u) << device.log();
}

// A board that stops taking bytes: the reply that it does not take times out with the notice,
// and the stop hotkey still ends the server; SIGTERM ends it at once while the reply waits.
TEST(LinkDriver, ABoardThatStopsReadingTimesOutAndTheServerCanBeStopped) {
  for (bool waitForTimeout : {true, false}) {
    DriverDevice device;
    ServerOptions o = device.server({"-d", kDemo, "-r"}, kBoard);
    o.keepStdinOpen = true;
    ServerProcess s(o);
    ASSERT_TRUE(s.waitForOutput("vx4fde__.x)", 10000)) << s.output();
    usleep(300000);  // its Forth asks for a key
    pid_t board = device.board();
    ASSERT_GT(board, 0);
    ::kill(board, SIGSTOP);
    s.type("1");  // the board's read key gets its reply, which the board never takes
    if (waitForTimeout) {
      EXPECT_TRUE(s.waitForOutput("<timeout>", 6000)) << s.output();
      s.type(std::string("\0\x44S", 3));
      EXPECT_EQ(s.waitExit(6000), 0) << s.output();
    } else {
      usleep(300000);  // within the link timeout
      auto start = std::chrono::steady_clock::now();
      s.signal(SIGTERM);
      EXPECT_EQ(s.waitExit(2000), 128 + SIGTERM) << s.output();
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
      EXPECT_EQ(s.output().find("<timeout>"), std::string::npos) << s.output();
    }
    ::kill(board, SIGKILL);
  }
}

// A board that says nothing while the server has nothing to do: the server looks at the
// input status with sleeps, never waiting inside the driver's read (which would spin a whole
// core), and SIGTERM ends it at once.
TEST(LinkDriver, ASilentBoardLeavesTheServerAsleepAndSigtermEndsIt) {
  DriverDevice device;
  ServerProcess s(device.server({"-d", kDemo}, "cat >/dev/null"));
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n")) << s.output();
  usleep(200000);
  long long before = vx::bench::cpuMicros(s.pid());
  auto start = std::chrono::steady_clock::now();
  usleep(2000000);
  long long used = vx::bench::cpuMicros(s.pid()) - before;
  long long elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  double percent = 100.0 * static_cast<double>(used) / static_cast<double>(elapsed);
  RecordProperty("idle_cpu_percent", std::to_string(percent));
  std::printf("idle server on the link driver's device: %.2f%% of a core\n", percent);
  // Far below what a wait inside the driver or a loop without sleeps would take.
  EXPECT_LT(percent, 10.0);
  start = std::chrono::steady_clock::now();
  s.signal(SIGTERM);
  EXPECT_EQ(s.waitExit(2000), 128 + SIGTERM) << s.output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(s.output().find("error:"), std::string::npos) << s.output();
}

// The bytes of a request whose layout says how many come (a counted payload) are read with
// plain one-byte reads: the device is opened again only to look for the start of a request,
// never for each byte, and never read more than a byte at a time.
TEST(LinkDriver, BytesThatARequestSaysAreComingAreReadWithoutOpeningTheDeviceAgain) {
  DriverDevice device;
  // 4000 bytes of payload (0x0FA0), then the stop request with the code 7.
  device.dir.write("board.sh",
                   "printf '\\377\\004\\240\\017\\000\\000'\n"
                   "head -c 4000 /dev/zero | tr '\\000' U\n"
                   "printf '\\377\\000\\007'\n"
                   "exec cat >/dev/null\n");
  ServerProcess s(device.server({"-d", kDemo}, "sh " + device.dir.file("board.sh")));
  EXPECT_EQ(s.waitExit(20000), 7) << s.output();
  EXPECT_NE(s.output().find("<forth command ignored>"), std::string::npos) << s.output();
  EXPECT_EQ(s.output().find("<timeout>"), std::string::npos) << s.output();
  const std::string log = device.log();
  EXPECT_LT(count(log, "open\n"), 200u) << "the device was opened again for the payload's bytes";
  EXPECT_EQ(log.find("read "), std::string::npos) << log;
}

// A board that stops in the middle of a request: the read of the byte it does not send ends
// (a timer's signal ends the driver's read), the request times out with the notice, and the
// next request is served.
TEST(LinkDriver, ABoardThatStopsInTheMiddleOfARequestTimesOutAndIsServedAgain) {
  DriverDevice device;
  // A payload of 100 bytes of which 10 come; 4 s later the stop request with the code 7.
  device.dir.write("board.sh",
                   "printf '\\377\\004\\144\\000\\000\\000'\n"
                   "printf 0123456789\n"
                   "sleep 4\n"
                   "printf '\\377\\000\\007'\n"
                   "exec cat >/dev/null\n");
  ServerProcess s(device.server({"-d", kDemo}, "sh " + device.dir.file("board.sh")));
  EXPECT_EQ(s.waitExit(20000), 7) << s.output();
  EXPECT_NE(s.output().find("<timeout>"), std::string::npos) << s.output();
}

}  // namespace
}  // namespace vx::test
