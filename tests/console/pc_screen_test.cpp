// The PC's one screen in front of the host's console: which screen each operation reaches
// (the terminal, the graphics screen, the window's text mode), and what the host's console
// is given while it is not the screen.

#include "console/pc_screen.h"

#include <gtest/gtest.h>

#include "graphics/pixel_graphics.h"
#include "graphics/text_mode.h"
#include "support/fakes.h"

namespace vx::test {
namespace {

TEST(Transcript, KeepsTheTextAndTheAttributeSequencesOnly) {
  struct Case {
    std::vector<std::string> pieces;
    std::string kept;
  };
  const Case cases[] = {
      {{"plain\r\ntext\b \b\a\t"}, "plain\r\ntext\b \b\a\t"},
      {{"a\x1b[2;5Hb\x1b[2Jc\x1b[Kd"}, "abcd"},
      {{"\x1b[1;31mred\x1b[m"}, "\x1b[1;31mred\x1b[m"},
      {{"\x1b[?25l\x1b"
        "7x\x1b"
        "8"},
       "x"},
      {{"a\x1b[1", ";3", "2m", "b\x1b", "[H", "c"}, "a\x1b[1;32mbc"},  // split sequences
      {{"\x1b\x1b[0mz"}, "\x1b[0mz"},
      {{"\x1b[12\r\nq"}, "\r\nq"},  // cut short by a control byte
  };
  for (const Case& c : cases) {
    Transcript t;
    std::string out;
    for (const std::string& piece : c.pieces) t.take(piece, out);
    EXPECT_EQ(out, c.kept) << testing::PrintToString(c.pieces[0]);
  }
}

class PcScreenTest : public ::testing::Test {
 protected:
  FakeConsole host;
  Dac dac;
};

TEST_F(PcScreenTest, WithGraphicsClosedTheTerminalIsTheScreen) {
  PcScreen screen(host);
  PixelGraphics graphics(dac, screen);
  screen.setGraphics(&graphics);
  screen.write("\x1b[31mtext");
  screen.setCursor(3, 4);
  screen.clearWindow(0, 0, 1, 1, 0x17);
  screen.clearScreen();
  screen.setCursorShape(0, 15);
  int columns = 0, rowsMinusOne = 0;
  screen.screenSize(columns, rowsMinusOne);
  EXPECT_EQ(host.out, "\x1b[31mtext");
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"cursor 3,4", "window 0,0,1,1 23", "clear", "shape 0,15"}));
  EXPECT_EQ(columns, 80);
  EXPECT_EQ(rowsMinusOne, 24);

  // Graphics open: the grid of the graphics screen, and the terminal gets the text alone.
  graphics.initialise(-1);
  host.calls.clear();
  host.out.clear();
  screen.write("ab\x1b[2;2Hc");
  screen.setCursor(29, 78);
  screen.write("de");
  int row = -1, column = -1;
  screen.getCursor(row, column);
  screen.screenSize(columns, rowsMinusOne);
  screen.clearScreen();
  EXPECT_EQ(host.out, "abcde");
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(row, 29);  // the last cell written: scrolled, the cursor on the bottom row
  EXPECT_EQ(column, 0);
  EXPECT_EQ(columns, 80);
  EXPECT_EQ(rowsMinusOne, 29);
  EXPECT_EQ(host.graphicsModeNumber, 0x12);
  // ... and closed again: the terminal takes over where it was.
  graphics.close();
  screen.write("f");
  screen.setCursor(1, 1);
  EXPECT_EQ(host.out, "abcdef");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"cursor 1,1"}));
}

// An attribute sequence that comes in two link reads while the terminal is the screen still
// sets the attribute that the graphics screen, opened after it, draws in.
TEST_F(PcScreenTest, ASequenceSplitBeforeGraphicsOpenSetsTheirAttribute) {
  PcScreen screen(host);
  PixelGraphics graphics(dac, screen);
  screen.setGraphics(&graphics);
  screen.writeBoard("\x1b[4");
  screen.writeBoard("1m");
  graphics.initialise(-1);
  screen.writeBoard("AB");
  EXPECT_EQ(graphics.frame().at(0, 0), 4);  // the blank top row of the glyph: background red
  int row = -1, column = -1;
  screen.getCursor(row, column);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(column, 2);
}

// A sequence split by the graphics opening ends where the teletype ends it, in the transcript
// too: the erase acts on the graphics screen and the host gets neither it nor its tail as text;
// a rendition split so reaches the host whole.
TEST_F(PcScreenTest, ASequenceSplitByTheGraphicsOpeningEndsInTheTranscriptToo) {
  PcScreen screen(host);
  PixelGraphics graphics(dac, screen);
  screen.setGraphics(&graphics);
  screen.writeBoard("a\x1b[2");
  graphics.initialise(-1);
  host.out.clear();
  screen.writeBoard("Jb\x1b[3");
  graphics.close();
  graphics.initialise(-1);
  screen.writeBoard("1mc");
  EXPECT_EQ(host.out, "b\x1b[31mc");
}

TEST_F(PcScreenTest, WithATextModeTheWindowIsTheScreenAndTheHostGetsATranscript) {
  TextMode text;
  PcScreen screen(host, &text);
  PixelGraphics graphics(dac, screen);
  screen.setGraphics(&graphics);
  screen.write("\x1b[1;33;44mHi\x1b[0m\r\n");
  screen.setCursor(10, 20);
  screen.write("x");
  screen.clearWindow(0, 70, 0, 79, 0x2F);
  screen.setCursorShape(0, 15);
  EXPECT_EQ(text.character(0, 0), 'H');
  EXPECT_EQ(text.attribute(0, 0), 0x1E);
  EXPECT_EQ(text.character(20, 10), 'x');
  EXPECT_EQ(text.attribute(75, 0), 0x2F);
  EXPECT_EQ(host.out, "\x1b[1;33;44mHi\x1b[0m\r\nx");
  EXPECT_TRUE(host.calls.empty());
  int row, column, columns, rowsMinusOne;
  screen.getCursor(row, column);
  EXPECT_EQ(row, 10);
  EXPECT_EQ(column, 21);
  // A larger window: the size replies follow, and the cursor stays where it was.
  text.resize(100, 37);
  screen.screenSize(columns, rowsMinusOne);
  EXPECT_EQ(columns, 100);
  EXPECT_EQ(rowsMinusOne, 36);
  // ... and a smaller one keeps the cursor on the screen.
  text.resize(10, 5);
  screen.getCursor(row, column);
  EXPECT_EQ(row, 4);
  EXPECT_EQ(column, 9);

  // Graphics in between: the text mode comes back cleared, the cursor in the corner.
  graphics.initialise(-1);
  screen.write("on the graphics screen");
  graphics.close();
  EXPECT_EQ(text.character(0, 0), ' ');
  screen.getCursor(row, column);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(host.out, "\x1b[1;33;44mHi\x1b[0m\r\nxon the graphics screen");
}

}  // namespace
}  // namespace vx::test
