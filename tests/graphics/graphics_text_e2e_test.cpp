// Text while graphics are open, through the real binary: what the Forth system writes lands
// in the cells of the graphics screen (checked pixel by pixel in the snapshot), the cursor
// and the screen size replies use that grid, and the terminal (a pipe here, a terminal below)
// gets the text alone and goes on where it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/protocol.h"
#include "graphics/glyph_font.h"
#include "graphics/png_image.h"
#include "support/server_process.h"
#include "support/terminal_screen.h"

namespace vx::test {
namespace {

using Pixel = RgbImage::Pixel;

// The 16 colours as the snapshot shows them with the VGA's default palette.
Pixel pc(int colour) {
  static const Pixel kColours[16] = {
      {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},  {170, 0, 0},   {170, 0, 170},
      {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},  {85, 255, 85}, {85, 255, 255},
      {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};
  return kColours[colour & 15];
}

class GraphicsText : public ::testing::Test {
 protected:
  ServerOptions options(std::vector<std::string> args = {}) {
    return {.args = std::move(args), .env = {{"VORLIX_SNAPSHOT", dir.file("shot.png")}}};
  }
  void words(ServerProcess& s, std::initializer_list<int32_t> ws) {
    for (int32_t w : ws) s.sendWord(w);
  }
  // Opens graphics: the reply is the largest x and y and the number of colours.
  void open(ServerProcess& s, int width = 640, int height = 480) {
    ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
    s.request(service::kUser, user::kInitialiseGraphics);
    EXPECT_EQ(s.receiveWord(), width - 1);
    EXPECT_EQ(s.receiveWord(), height - 1);
    s.receiveWord();
  }
  // Closes graphics, which writes the snapshot, and reads it once the server has answered a
  // later request.
  RgbImage close(ServerProcess& s) {
    s.request(service::kUser, user::kCloseGraphics);
    s.request(service::kTerm, term::kAnswerOne);
    EXPECT_EQ(s.receiveWord(), 1);
    return readPng(dir.file("shot.png"));
  }
  std::pair<int, int> cursor(ServerProcess& s) {
    s.request(service::kTerm, term::kGetCursorPosition);
    int column = s.receiveWord();
    int row = s.receiveWord();
    return {row, column};
  }
  void setCursor(ServerProcess& s, int row, int column) {
    s.request(service::kTerm, term::kSetCursorPosition);
    words(s, {row, column});
  }
  void setAttributes(ServerProcess& s, int flags, int background, int foreground) {
    s.request(service::kTerm, term::kSetAttributes);
    words(s, {flags, background, foreground});
  }

  // Every pixel of the cells that the text takes from (row, column) on: the glyphs in the
  // foreground colour over the background.
  static void expectText(const RgbImage& shot, int row, int column, std::string_view text, Pixel fg,
                         Pixel bg, int cellHeight = 16) {
    ASSERT_EQ(shot.error, "");
    GlyphFont font = cellHeight == 16 ? GlyphFont::large() : GlyphFont::small();
    int wrong = 0;
    for (size_t i = 0; i < text.size(); ++i)
      for (int y = 0; y < cellHeight; ++y)
        for (int x = 0; x < 8; ++x) {
          const uint8_t c = static_cast<uint8_t>(text[i]);
          Pixel want = (font.glyph(c)[y] & (0x80 >> x)) ? fg : bg;
          int px = (column + static_cast<int>(i)) * 8 + x, py = row * cellHeight + y;
          if (shot.at(px, py) != want && ++wrong <= 3)
            ADD_FAILURE() << "'" << text << "' at row " << row << ": pixel " << px << "," << py
                          << " is " << shot.at(px, py)[0] << "," << shot.at(px, py)[1] << ","
                          << shot.at(px, py)[2];
        }
    EXPECT_EQ(wrong, 0) << text;
  }
  // Pixels of colour c in the rectangle of cells.
  static int count(const RgbImage& shot, Pixel c, int top, int left, int bottom, int right,
                   int cellHeight = 16) {
    int n = 0;
    for (int y = top * cellHeight; y < (bottom + 1) * cellHeight; ++y)
      for (int x = left * 8; x < (right + 1) * 8; ++x) n += shot.at(x, y) == c;
    return n;
  }
  static constexpr int kCell = 8 * 16;

  TempDir dir;
};

TEST_F(GraphicsText, CaptionCursorAndSizeUseTheGridOfTheGraphicsScreen) {
  ServerProcess s(options());
  open(s);
  const size_t before = s.output().size();
  s.send(bytes("Caption"));
  EXPECT_EQ(cursor(s), (std::pair{0, 7}));
  s.request(service::kTerm, term::kGetColumns);
  EXPECT_EQ(s.receiveWord(), 80);
  s.request(service::kTerm, term::kGetRows);
  EXPECT_EQ(s.receiveWord(), 30);
  s.request(service::kTerm, term::kGetCells);
  EXPECT_EQ(s.receiveWord(), 2400);
  s.request(service::kTerm, term::kScreenKind);
  EXPECT_EQ(s.receiveWord(), 0);
  s.send(bytes("\r\nline two"));
  setCursor(s, 12, 70);
  s.send(bytes("moved"));
  // A block of text goes the same way, and wraps at the right edge.
  s.request(service::kTerm, term::kBlockOutput);
  s.sendWord(13);
  s.send(bytes("wrapped\r\nnext"));
  EXPECT_EQ(cursor(s), (std::pair{14, 4}));
  RgbImage shot = close(s);
  expectText(shot, 0, 0, "Caption ", pc(7), pc(0));
  expectText(shot, 1, 0, "line two ", pc(7), pc(0));
  expectText(shot, 12, 70, "movedwrapp", pc(7), pc(0));
  expectText(shot, 13, 0, "ed ", pc(7), pc(0));
  expectText(shot, 14, 0, "next", pc(7), pc(0));
  // The terminal got the text, in order and without any cursor move.
  EXPECT_EQ(s.output().substr(before), "Caption\r\nline twomovedwrapped\r\nnext");
  // Closed again: the terminal's own size answers.
  s.request(service::kTerm, term::kGetColumns);
  EXPECT_EQ(s.receiveWord(), 80);
  s.request(service::kTerm, term::kGetRows);
  EXPECT_EQ(s.receiveWord(), 25);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

TEST_F(GraphicsText, TheBottomRowScrollsTheWholeScreenUpByOneTextRow) {
  ServerProcess s(options());
  open(s);
  s.request(service::kUser, user::kSetPixel);  // colour, y, x: on text row 20 (y up from 479)
  words(s, {12, 479 - 20 * 16, 100});
  setCursor(s, 29, 0);
  s.send(bytes("bottom\n"));
  s.send(bytes("new"));
  EXPECT_EQ(cursor(s), (std::pair{29, 3}));
  RgbImage shot = close(s);
  expectText(shot, 28, 0, "bottom ", pc(7), pc(0));
  expectText(shot, 29, 0, "new    ", pc(7), pc(0));
  EXPECT_EQ(shot.at(100, 19 * 16), pc(12));  // the drawing moved up with the text
  EXPECT_EQ(shot.at(100, 20 * 16), pc(0));
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

TEST_F(GraphicsText, BackspaceErasesAndFormFeedClearsToTheBackground) {
  ServerProcess s(options());
  open(s);
  s.send(bytes("abc\bX\b\bY"));  // backspace: back, blank, back
  EXPECT_EQ(cursor(s), (std::pair{0, 2}));
  s.send(bytes("\r\nkept"));
  RgbImage shot = close(s);
  expectText(shot, 0, 0, "aY  ", pc(7), pc(0));
  expectText(shot, 1, 0, "kept", pc(7), pc(0));

  // A form feed: the graphics screen in the current background colour (the TERM colour as
  // it stands: 1 is blue here), the cursor in the corner.
  open(s);
  s.send(bytes("gone\r\ngone too"));
  setAttributes(s, 0, 1, 7);
  s.send(bytes("\f"));
  EXPECT_EQ(cursor(s), (std::pair{0, 0}));
  s.request(service::kTerm, term::kSetAttributes);  // back to none set
  words(s, {0, -1, -1});
  s.send(bytes("\x1b[0mZ"));
  shot = close(s);
  expectText(shot, 0, 0, "Z", pc(7), pc(0));
  EXPECT_EQ(count(shot, pc(1), 0, 1, 29, 79), 30 * 79 * kCell);
  EXPECT_EQ(count(shot, pc(1), 1, 0, 29, 0), 29 * kCell);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

TEST_F(GraphicsText, TextColoursFollowTheAttributesAndClearsFillInTheBackgroundColour) {
  ServerProcess s(options());
  open(s);
  // Bright, background 4, foreground 3: as the console driver shows the sequence, bright
  // brown (yellow) on blue.
  setAttributes(s, 0x02, 4, 3);
  s.send(bytes("Yellow"));
  setAttributes(s, 0, 0, 2);  // the reset of bright: green on black
  s.send(bytes("\r\nGreen"));
  // Clear to the end of the line: in a graphics mode the fill is the current background
  // colour as it stands (0), from the cursor on.
  s.send(bytes("\r\n0123456789"));
  setCursor(s, 2, 4);
  setAttributes(s, 0, 5, 2);
  s.request(service::kTerm, term::kClearToEndOfLine);
  // Clear to the end of the screen, from row 3 column 10: colour 5.
  setCursor(s, 3, 10);
  s.request(service::kTerm, term::kClearToEndOfScreen);
  EXPECT_EQ(cursor(s), (std::pair{3, 10}));
  RgbImage shot = close(s);
  expectText(shot, 0, 0, "Yellow", pc(14), pc(1));
  expectText(shot, 1, 0, "Green", pc(2), pc(0));
  expectText(shot, 2, 0, "0123", pc(2), pc(0));
  EXPECT_EQ(count(shot, pc(5), 2, 4, 2, 79), 76 * kCell);
  EXPECT_EQ(count(shot, pc(5), 3, 10, 29, 79), 27 * 70 * kCell);
  EXPECT_EQ(count(shot, pc(5), 3, 0, 29, 9), 26 * 10 * kCell);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// Coloured text and cursor moves on the pipe before graphics open, with sequences split
// between writes and one split by the opening: the graphics screen draws in the attributes
// that the stream left in force, from its top-left corner.
TEST_F(GraphicsText, TheAttributesThatTheTextOnThePipeLeftInForceAreTheGraphicsScreens) {
  ServerProcess s(options());
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  s.send(bytes("\x1b[1;33;44mcoloured\x1b[5;9H\x1b[s\r\n\x1b[3"));
  s.send(bytes("5m magenta\x1b[2J\x1b[?25l \x1b]0;title\x07\x1b[7m\x1b[0;32;4"));
  open(s);
  s.send(bytes("1mX\x1b[1mY"));
  EXPECT_EQ(cursor(s), (std::pair{0, 2}));
  RgbImage shot = close(s);
  expectText(shot, 0, 0, "X", pc(2), pc(4));
  expectText(shot, 0, 1, "Y", pc(10), pc(4));

  // Closed in the middle of a sequence, which ends after it.
  open(s);
  s.send(bytes("\x1b[4"));
  s.request(service::kUser, user::kCloseGraphics);
  s.send(bytes("6m\x1b[35m"));
  open(s);
  s.send(bytes("Z"));
  shot = close(s);
  expectText(shot, 0, 0, "Z", pc(13), pc(3));
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

TEST_F(GraphicsText, TheSmallModeHasFortyByTwentyFiveCellsOfEightRows) {
  ServerProcess s(options({"-v", "0"}));
  open(s, 320, 200);
  s.request(service::kTerm, term::kGetColumns);
  EXPECT_EQ(s.receiveWord(), 40);
  s.request(service::kTerm, term::kGetRows);
  EXPECT_EQ(s.receiveWord(), 25);
  setCursor(s, 24, 36);
  s.send(bytes("end\xdb"));  // the last cell: the screen scrolls
  RgbImage shot = close(s);
  expectText(shot, 23, 36, "end\xdb", pc(7), pc(0), 8);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// On a terminal: the lines written before, during and after a graphics session all stay on
// the screen, one under the other, whatever the Forth system did with the graphics screen's
// cursor meanwhile.
TEST(GraphicsTextAtATerminal, NoLineOfTheTerminalIsOverwritten) {
  TerminalScreen screen(25, 80);
  ServerProcess s({.env = {{"VORLIX_VIDEO", "none"}}, .pty = true});
  screen.attach(s);
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.send(bytes("before\r\n"));
  s.request(service::kUser, user::kInitialiseGraphics);
  for (int i = 0; i < 3; ++i) s.receiveWord();
  s.send(bytes("\r\ncaption\r\n"));
  s.request(service::kTerm, term::kSetCursorPosition);
  s.sendWord(0);
  s.sendWord(0);
  s.send(bytes("at the top\f"));
  s.request(service::kTerm, term::kClearToEndOfScreen);
  s.send(bytes("\r\nprompt ok\r\n"));
  s.request(service::kUser, user::kCloseGraphics);
  s.send(bytes("after\r\n"));
  s.request(service::kTerm, term::kAnswerOne);
  EXPECT_EQ(s.receiveWord(), 1);
  ASSERT_TRUE(s.waitForOutput("after"));
  std::vector<std::string> rows;
  for (int r = 0; r < 25; ++r) rows.push_back(screen.rowText(r));
  int at = 0;
  for (const char* line :
       {"Re-connecting...", "before", "caption", "at the top", "prompt ok", "after"}) {
    while (at < 25 && rows[at].rfind(line, 0) != 0) ++at;
    EXPECT_LT(at, 25) << "missing or out of order: " << line;
  }
  EXPECT_EQ(screen.cursorColumn(), 0);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

}  // namespace
}  // namespace vx::test
