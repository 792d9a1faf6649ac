// The one model of the PC's cursor: the graphics screen's teletype and the cursor followed
// through the output end each text of the one table at the same place; a run of text moves it
// in one step as byte after byte would.

#include "platform/terminal/pc_cursor.h"

#include <gtest/gtest.h>

#include <string>

#include "graphics/teletype.h"
#include "platform/terminal/terminal_text.h"
#include "support/pc_cursor_cases.h"

namespace vx::test {
namespace {

class Cells : public TextSurface {
 public:
  int columns() const override { return 6; }
  int rows() const override { return 3; }
  void put(int, int, uint8_t, uint8_t) override {}
  void fill(int, int, int, int, uint8_t) override {}
  void scrollUp(uint8_t) override {}
};

TEST(PcCursor, TheTeletypeAndTheFollowedCursorEndEachTextAlike) {
  for (const PcCursorCase& c : pcCursorCases()) {
    SCOPED_TRACE(c.name);
    Cells cells;
    Teletype tty;
    tty.setSurface(&cells);
    tty.setCursor(c.startRow, c.startColumn);
    tty.write(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
    EXPECT_EQ(tty.row(), c.row);
    EXPECT_EQ(tty.column(), c.column);

    // The followed cursor, through the output as a pipe gets it and as a terminal does.
    for (bool filter : {false, true}) {
      TerminalText text({.filter = filter, .followCursor = true, .followLine = true},
                        [](int& columns, int& rowsMinusOne) {
                          columns = 6;
                          rowsMinusOne = 2;
                        });
      text.setCursor(c.startRow, c.startColumn);
      std::string out;
      text.write(c.text, out);
      EXPECT_EQ(text.row(), c.row) << "filter " << filter;
      EXPECT_EQ(text.column(), c.column) << "filter " << filter;
    }
  }
}

// Whether the cursor stands inside a line follows the server's own text past the stream too.
TEST(PcCursor, TextWrittenPastTheStreamMovesTheFollowedCursor) {
  TerminalText text({.followCursor = true, .followLine = true}, [](int& columns, int& rows) {
    columns = 80;
    rows = 24;
  });
  text.setCursor(3, 5);
  std::string out;
  text.write("ok", out);
  text.followWritten("Break pressed...\n");
  EXPECT_EQ(text.row(), 4);
  EXPECT_EQ(text.column(), 0);
  EXPECT_FALSE(text.midLine());
}

TEST(PcCursor, ARunMovesTheCursorAsItsBytesWould) {
  struct NoCells : PcCursor::Cells {
    void put(int, int, uint8_t) override {}
    void scrollUp() override {}
  } none;
  for (int columns : {1, 6, 80}) {
    for (int start : {0, 1, columns - 1}) {
      for (size_t n : {0, 1, 5, 6, 7, 79, 80, 81, 240, 10000}) {
        PcCursor whole, bytewise;
        whole.setSize(columns, 25);
        bytewise.setSize(columns, 25);
        whole.set(20, start);
        bytewise.set(20, start);
        whole.advance(n);
        for (size_t i = 0; i < n; ++i) {
          const uint8_t x = 'x';
          bytewise.text(&x, 1, &none);
        }
        EXPECT_EQ(whole.row(), bytewise.row()) << columns << " " << start << " " << n;
        EXPECT_EQ(whole.column(), bytewise.column()) << columns << " " << start << " " << n;
      }
    }
  }
}

}  // namespace
}  // namespace vx::test
