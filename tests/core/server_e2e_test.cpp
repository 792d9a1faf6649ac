// The server loop seen from the board and the screen, through the real binary.

#include <gtest/gtest.h>
#include <signal.h>

#include "core/protocol.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

TEST(ServerLoop, PlainBytesShowAndStopRequestEndsWithItsCode) {
  ServerProcess s({});
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  s.send(bytes("hello\n"));
  s.stopServer(7);
  EXPECT_EQ(s.waitExit(), 7);
  EXPECT_NE(s.output().find("Re-connecting...\nhello\n"), std::string::npos);
}

}  // namespace
}  // namespace vx::test
