// scripts/run as the README has a user type it: from the user's own directory, on a terminal.

#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
}  // namespace vx::test
