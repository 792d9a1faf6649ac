// The screen size the Forth system learns: the terminal's, read at every request.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "core/protocol.h"
#include "support/server_process.h"
#include "support/terminal_screen.h"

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

// A 300 x 200 terminal: the replies say as much of it as they can carry (255 columns, 128
// rows, their product), the cursor beyond that is reported at their last column, and the
// clears still reach the terminal's real last column and bottom row.
TEST(ScreenSize, ATerminalWiderAndTallerThanTheRepliesCanSay) {
  TerminalScreen screen(200, 300);
  ServerProcess s({.pty = true, .rows = 200, .columns = 300});
  screen.attach(s);
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.request(service::kTerm, term::kGetColumns);
  EXPECT_EQ(s.receiveWord(), 255);
  s.request(service::kTerm, term::kGetRows);
  EXPECT_EQ(s.receiveWord(), 128);
  s.request(service::kTerm, term::kGetCells);
  EXPECT_EQ(s.receiveWord(), 255 * 128);

  s.send(bytes("\033[6;281H"));  // row 5, column 280, by the board's own sequence
  s.request(service::kTerm, term::kGetCursorPosition);
  EXPECT_EQ(s.receiveWord(), 254);  // column
  EXPECT_EQ(s.receiveWord(), 5);    // row

  // A row of x, cleared to its end from column 10.
  s.send(bytes("\033[6;1H" + std::string(299, 'x') + "\033[6;11H"));
  s.request(service::kTerm, term::kClearToEndOfLine);
  // A mark on the bottom row, then a clear to the end of the screen from row 150.
  s.send(bytes("\033[200;1Hyyy\033[151;1H"));
  s.request(service::kTerm, term::kClearToEndOfScreen);
  s.roundTrip();
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_EQ(screen.character(5, 9), U'x');
  for (int column : {10, 43, 44, 254, 255, 298})
    EXPECT_NE(screen.character(5, column), U'x') << column;
  EXPECT_NE(screen.character(199, 0), U'y');
}

// A terminal made larger while the server runs: the requests after it see the new size, the
// cursor report among them.
TEST(ScreenSize, AResizedTerminalIsSeenByTheNextRequest) {
  TerminalScreen screen(200, 300);
  ServerProcess s({.pty = true, .rows = 25, .columns = 80});
  screen.attach(s);
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.request(service::kTerm, term::kGetColumns);
  EXPECT_EQ(s.receiveWord(), 80);
  s.send(bytes("\033[6;41H"));
  s.request(service::kTerm, term::kGetCursorPosition);
  EXPECT_EQ(s.receiveWord(), 40);  // column
  EXPECT_EQ(s.receiveWord(), 5);   // row
  winsize ws{.ws_row = 200, .ws_col = 300, .ws_xpixel = 0, .ws_ypixel = 0};
  ASSERT_EQ(ioctl(s.ptyMaster(), TIOCSWINSZ, &ws), 0);
  s.request(service::kTerm, term::kGetColumns);
  EXPECT_EQ(s.receiveWord(), 255);
  s.request(service::kTerm, term::kGetRows);
  EXPECT_EQ(s.receiveWord(), 128);
  s.send(bytes("\033[6;281H"));
  s.request(service::kTerm, term::kGetCursorPosition);
  EXPECT_EQ(s.receiveWord(), 254);  // column: the last the reply can say
  EXPECT_EQ(s.receiveWord(), 5);    // row
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

}  // namespace
}  // namespace vx::test
