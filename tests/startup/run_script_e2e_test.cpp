// scripts/run as the README has a user type it: from the user's own directory, on a terminal.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/server_process.h"

namespace vx::test {
namespace {

const std::string kF10 = "\033[21~";  // what xterm sends for F10

// The script builds and runs the plain build tree; a test from another tree leaves it alone.
bool inThePlainBuildTree() { return std::string(VORLIX_BIN) == VORLIX_SOURCE_DIR "/build/vorlix"; }

TEST(RunScript, StaysInTheUsersDirectoryAndSaysNothingOfAnUpToDateBuild) {
  if (!inThePlainBuildTree()) GTEST_SKIP() << "scripts/run uses " VORLIX_SOURCE_DIR "/build";
  TempDir here;
  ServerProcess s({.program = VORLIX_SOURCE_DIR "/scripts/run",
                   .args = {"PWD"},
                   .env = {{"VORLIX_LINK", "\x01unset"}},
                   .pty = true,
                   .cwd = here.path(),
                   .link = false});
  // The Forth system's current directory is the user's, as a DOS name.
  std::string dosName = "C:" + here.path();
  for (char& c : dosName)
    if (c == '/') c = '\\';
  ASSERT_TRUE(s.waitForOutput("PWD " + dosName, 20000)) << s.output();
  // The log file opens there too.
  s.type(kF10 + "O");
  ASSERT_TRUE(s.waitForOutput("<log open>")) << s.output();
  s.type("BYE\r");
  EXPECT_EQ(s.waitExit(), 0) << s.output();
  EXPECT_EQ(::access(here.file("vorlix.log").c_str(), F_OK), 0);
  // The first thing on the screen is the server's own.
  EXPECT_EQ(s.output().rfind("Booting Vorlix...", 0), 0u) << s.output();
}

// scripts/run installs what building and running need; the test tools come with scripts/test.
TEST(RunScript, InstallsOnlyWhatBuildingAndRunningNeed) {
  auto packages = [](const std::string& args) {
    std::string out;
    FILE* p = ::popen((VORLIX_SOURCE_DIR "/scripts/deps --list " + args).c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) {
      EXPECT_EQ(::pclose(p), 0);
    }
    return "\n" + out;
  };
  const std::string run = packages(""), test = packages("--test");
  for (const char* tool :
       {"clang", "googletest", "xvfb", "imagemagick", "xdotool", "tmux", "lintian"}) {
    EXPECT_EQ(run.find(std::string("\n") + tool + "\n"), std::string::npos) << tool;
    EXPECT_NE(test.find(std::string("\n") + tool + "\n"), std::string::npos) << tool;
  }
  for (const char* need : {"cmake", "g++", "libsdl2-dev", "console-data"})
    EXPECT_NE(run.find(std::string("\n") + need + "\n"), std::string::npos) << need;
}

// The board simulator started by hand on a terminal says in one line what it is and how to
// use it, instead of waiting for a boot that never comes.
TEST(RunScript, TheBoardSimulatorOnATerminalSaysWhatItIs) {
  ServerProcess s({.program = VORLIX_BOARD_BIN, .pty = true, .link = false});
  EXPECT_EQ(s.waitExit(), 2);
  EXPECT_EQ(s.output(),
            "vorlix-board: this is a simulated board for vorlix to drive over its link, not a "
            "program to type at: run VORLIX_LINK=exec:vorlix-board vorlix -r (or see "
            "vorlix-board --help)\r\n");
}

}  // namespace
}  // namespace vx::test
