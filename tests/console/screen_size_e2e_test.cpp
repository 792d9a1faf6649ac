// The screen size the Forth system learns: the terminal's, read at every request.

#include <gtest/gtest.h>

#include "core/protocol.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

TEST(ScreenSize, FromTheTerminalOrTheEnvironment) {
  struct Case {
    bool pty;
    int rows, columns;
    std::vector<std::pair<std::string, std::string>> env;
    int32_t replyColumns, replyRows, replyCells;
  } cases[] = {
      {true, 30, 100, {}, 100, 30, 3000},
      // Taller than the PC's rows byte can say: as many rows as it can.
      {true, 200, 250, {}, 250, 128, 32000},
      {false, 0, 0, {{"COLUMNS", "132"}, {"LINES", "43"}}, 132, 43, 5676},
      {false, 0, 0, {{"COLUMNS", "\x01unset"}, {"LINES", "\x01unset"}}, 80, 25, 2000},
  };
  for (const Case& c : cases) {
    ServerOptions o{.env = c.env, .pty = c.pty};
    if (c.pty) {
      o.rows = c.rows;
      o.columns = c.columns;
    }
    ServerProcess s(o);
    s.request(service::kTerm, term::kGetColumns);
    EXPECT_EQ(s.receiveWord(), c.replyColumns);
    s.request(service::kTerm, term::kGetRows);
    EXPECT_EQ(s.receiveWord(), c.replyRows);
    s.request(service::kTerm, term::kGetCells);
    EXPECT_EQ(s.receiveWord(), c.replyCells);
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);
  }
}

}  // namespace
}  // namespace vx::test
