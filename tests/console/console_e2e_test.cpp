// The console as a user meets it: the real server on a pseudo-terminal (or with redirected
// standard input), the test playing the board on the link and, where it matters, the
// terminal itself (libvterm).

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/protocol.h"
#include "services/exe_client.h"
#include "support/pc_cursor_cases.h"
#include "support/server_process.h"
#include "support/terminal_screen.h"

namespace vx::test {
namespace {

const std::string kF10 = "\033[21~";  // what xterm sends for F10

int32_t readKey(ServerProcess& s) {
  s.request(service::kTerm, term::kReadKey);
  return s.receiveWord();
}

// Waits for a text that appears after the first `from` bytes of the output.
bool waitForOutputAfter(ServerProcess& s, std::string_view text, size_t from) {
  for (int i = 0; i < 500; ++i) {
    if (s.output().find(text, from) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ConsoleAtATerminal, F10QuestionMarkShowsTheHelp) {
  TerminalScreen screen(25, 80);
  ServerProcess s({.pty = true});
  screen.attach(s);
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.roundTrip();
  s.type(kF10 + "?");
  ASSERT_TRUE(s.waitForOutput("F10-F10 Send F10 key"));
  const char* lines[] = {"F10-?   Show help",      "F10-H   Show help",     "F10-V   Show version",
                         "F10-C   Close log file", "F10-O   Open log file", "F10-S   Stop server",
                         "F10-F10 Send F10 key"};
  int row = 0;
  while (row < 25 && screen.rowText(row).rfind(lines[0], 0) != 0) ++row;
  ASSERT_LT(row, 25) << "the help is not on the screen";
  for (const char* line : lines) EXPECT_EQ(screen.rowText(row++), line);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

TEST(ConsoleAtATerminal, KeysReachReadKeyAsPcKeystrokes) {
  ServerProcess s({.pty = true});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.roundTrip();

  // Read key waits for the Up arrow typed later.
  s.request(service::kTerm, term::kReadKey);
  EXPECT_TRUE(s.receiveUntilQuiet(200).empty());
  s.type("\033[A");
  EXPECT_EQ(s.receiveWord(), 0);
  EXPECT_EQ(readKey(s), 72);

  s.type(kF10 + kF10);  // one F10 for the Forth system
  EXPECT_EQ(readKey(s), 0);
  EXPECT_EQ(readKey(s), 0x44);
  s.type("\033");  // a lone Esc, told from a sequence by the short wait
  EXPECT_EQ(readKey(s), 27);
  s.type("\xC3\xA9z");  // é is 0x82 in code page 437
  EXPECT_EQ(readKey(s), 0x82);
  EXPECT_EQ(readKey(s), 'z');
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

TEST(ConsoleAtATerminal, F10SEndsTheServerAndPutsTheTerminalBack) {
  ServerProcess s({.pty = true});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.roundTrip();
  termios serving = s.currentTermios();
  EXPECT_FALSE(serving.c_lflag & (ICANON | ECHO)) << "raw while serving";
  EXPECT_TRUE(serving.c_lflag & ISIG) << "Ctrl-C stays the break key";

  s.request(service::kTerm, term::kReadKey);  // F10 S works while read key waits
  EXPECT_TRUE(s.receiveUntilQuiet(200).empty());
  s.type(kF10 + "S");
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_TRUE(s.receiveUntilQuiet(100).empty()) << "nothing is sent to the transputer";

  termios after = s.currentTermios();
  const termios& before = s.initialTermios();
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  for (int i = 0; i < NCCS; ++i) EXPECT_EQ(after.c_cc[i], before.c_cc[i]) << "c_cc[" << i << "]";
}

TEST(ConsoleAtATerminal, GetCursorPositionAsksTheTerminalAndKeepsKeysTypedMeanwhile) {
  TerminalScreen screen(25, 80);
  ServerProcess s({.pty = true});
  bool typedShiftF3 = false;
  s.onOutput = [&](std::string_view bytes) {
    screen.feed(bytes);
    std::string answers = screen.takeAnswers();
    if (answers.empty()) return;
    if (!typedShiftF3) {  // the user presses Shift+F3 just before the terminal answers
      s.type("\033[1;2R");
      typedShiftF3 = true;
    }
    s.type(answers);
  };
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.roundTrip();
  // The Forth system moves the cursor with its own sequence, then writes three characters.
  s.send(bytes("\033[8;20Hxyz"));
  s.request(service::kTerm, term::kGetCursorPosition);
  EXPECT_EQ(s.receiveWord(), 22);  // column
  EXPECT_EQ(s.receiveWord(), 7);   // row
  EXPECT_TRUE(typedShiftF3);
  EXPECT_EQ(screen.cursorRow(), 7);
  EXPECT_EQ(screen.cursorColumn(), 22);
  EXPECT_EQ(readKey(s), 0);
  EXPECT_EQ(readKey(s), 0x56);  // Shift+F3
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// A terminal that answers neither the cursor report nor the device attributes costs the wait
// once: from then on the cursor is followed through the output.
TEST(ConsoleAtATerminal, ATerminalThatNeverAnswersIsAskedOnce) {
  ServerProcess s({.pty = true});  // nobody answers on this terminal
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.roundTrip();
  s.request(service::kTerm, term::kSetCursorPosition);  // cursor to row 3, column 7
  s.sendWord(3);
  s.sendWord(7);
  s.request(service::kTerm, term::kGetCursorPosition);
  EXPECT_EQ(s.receiveWord(3000), 7);  // column
  EXPECT_EQ(s.receiveWord(), 3);      // row
  s.send(bytes("ab"));
  s.request(service::kTerm, term::kGetCursorPosition);
  EXPECT_EQ(s.receiveWord(), 9);  // column
  EXPECT_EQ(s.receiveWord(), 3);  // row
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  size_t asked = 0;
  for (size_t at = s.output().find("\033[6n"); at != std::string::npos;
       at = s.output().find("\033[6n", at + 1))
    ++asked;
  EXPECT_EQ(asked, 1u);
}

TEST(ConsoleAtATerminal, GetCursorPositionFollowsTheOutputWhenKeysComeFromAPipe) {
  // The screen is a terminal but the keyboard is not: the terminal cannot be asked.
  ServerProcess s({.pty = true, .ptyStdinPipe = true, .keepStdinOpen = true});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.request(service::kTerm, term::kSetCursorPosition);  // cursor to row 7, column 19
  s.sendWord(7);
  s.sendWord(19);
  s.send(bytes("xyz"));
  s.request(service::kTerm, term::kGetCursorPosition);
  EXPECT_EQ(s.receiveWord(), 22);  // column
  EXPECT_EQ(s.receiveWord(), 7);   // row
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

TEST(ConsoleWithoutATerminal, TheFollowedCursorScrollsOnTheBottomRow) {
  ServerProcess s({.env = {{"COLUMNS", "80"}, {"LINES", "25"}}});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  struct Case {
    int row, column;
    std::string text;
    int endRow, endColumn;
  } cases[] = {
      {24, 0, "x\n", 24, 0},
      {24, 3, "\n\n\nab", 24, 2},
      {24, 79, "yz", 24, 1},  // the wrap off the last column scrolls too
      {23, 0, "\n\n", 24, 0},
      {0, 0, "a\nb", 1, 1},
      {0, 0, std::string(80, 'x'), 1, 0},  // a run that ends exactly at the edge wraps
      {5, 0, std::string(80, 'x') + "\x1b[1m", 6, 0},
      // Box drawing: bytes from 0x80 up are glyphs, each a cell.
      {0, 0, "\xC9" + std::string(40, '\xCD'), 0, 41},
  };
  for (const Case& c : cases) {
    s.request(service::kTerm, term::kSetCursorPosition);
    s.sendWord(c.row);
    s.sendWord(c.column);
    s.send(bytes(c.text));
    s.request(service::kTerm, term::kGetCursorPosition);
    EXPECT_EQ(s.receiveWord(), c.endColumn) << c.text;
    EXPECT_EQ(s.receiveWord(), c.endRow) << c.text;
  }
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// Where nothing can be asked (a pipe, or a terminal whose keyboard is a pipe), get cursor
// position answers where the PC's cursor would stand: the one table of the cursor's moves,
// on a screen of 6 by 3.
TEST(ConsoleWithoutATerminal, TheFollowedCursorMovesAsThePcsCursor) {
  const ServerOptions setups[] = {
      {.env = {{"COLUMNS", "6"}, {"LINES", "3"}}},
      {.pty = true, .ptyStdinPipe = true, .rows = 3, .columns = 6, .keepStdinOpen = true},
  };
  for (const ServerOptions& setup : setups) {
    SCOPED_TRACE(setup.pty ? "terminal" : "pipe");
    ServerProcess s(setup);
    ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
    for (const PcCursorCase& c : pcCursorCases()) {
      s.send(bytes("\f"));
      s.request(service::kTerm, term::kSetCursorPosition);
      s.sendWord(c.startRow);
      s.sendWord(c.startColumn);
      s.send(bytes(c.text));
      s.request(service::kTerm, term::kGetCursorPosition);
      EXPECT_EQ(s.receiveWord(), c.column) << c.name;
      EXPECT_EQ(s.receiveWord(), c.row) << c.name;
    }
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);
  }
}

// On a screen taller than the rows byte can say, the followed cursor goes below its rows;
// get cursor position reports it at the last row the reply can say.
TEST(ConsoleWithoutATerminal, TheFollowedCursorCoversATallScreen) {
  ServerProcess s({.env = {{"COLUMNS", "80"}, {"LINES", "200"}}});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.send(bytes("\x1b[190;5H\n\n\x1b[s\x1b[H\x1b[u\x1b[3A"));  // row 191, then 188
  s.request(service::kTerm, term::kGetCursorPosition);
  EXPECT_EQ(s.receiveWord(), 0);         // column
  EXPECT_EQ(s.receiveWord(), 127);       // row, as far as the reply can say
  s.send(bytes("\x1b[999;1H\x1b[60A"));  // from the bottom row, 199, up to 139
  s.request(service::kTerm, term::kGetCursorPosition);
  EXPECT_EQ(s.receiveWord(), 0);
  EXPECT_EQ(s.receiveWord(), 127);
  s.send(bytes("\x1b[999;1H\x1b[80A"));  // up to 119, which the reply can say
  s.request(service::kTerm, term::kGetCursorPosition);
  EXPECT_EQ(s.receiveWord(), 0);
  EXPECT_EQ(s.receiveWord(), 119);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// The break handler's own line moves the cursor too, and ends the line: a session on a pipe
// that ends after it gets no empty line at the end.
TEST(ConsoleWithoutATerminal, TheBreakLineMovesTheCursorAndEndsTheLine) {
  ServerProcess s({.env = {{"COLUMNS", "80"}, {"LINES", "25"}}});
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  s.request(service::kTerm, term::kSetCursorPosition);
  s.sendWord(3);
  s.sendWord(5);
  s.send(bytes("ok"));
  s.roundTrip({service::kEscape, service::kTerm});  // the function code still to come
  s.waitUntilAsleep("poll");
  s.signal(SIGINT);
  ASSERT_TRUE(s.waitForOutput("Break pressed...\n"));
  s.send({static_cast<uint8_t>(term::kGetCursorPosition)});
  EXPECT_EQ(s.receiveWord(), 0);  // column
  EXPECT_EQ(s.receiveWord(), 4);  // row
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_EQ(s.output().substr(s.output().find("Re-connecting...\n") + 17),
            "\x1b[4;6HokBreak pressed...\n");
}

TEST(ConsoleAtATerminal, ClearToEndOfLineLeavesBlanksInTheFillColours) {
  TerminalScreen screen(25, 80);
  ServerProcess s({.pty = true});
  screen.attach(s);
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.roundTrip();
  s.send(bytes("\f"));  // clear screen
  for (int i = 0; i < 3; ++i) s.send(bytes(std::string(20, 'X') + "\r\n"));
  // Attributes: background 1 and foreground 7. The sequence shows them as ECMA-48 colours
  // (41: red background); the fill attribute is the PC's 0x17 (blue background).
  s.request(service::kTerm, term::kSetAttributes);
  s.sendWord(0);
  s.sendWord(1);
  s.sendWord(7);
  s.request(service::kTerm, term::kSetCursorPosition);  // cursor to row 1, column 5
  s.sendWord(1);
  s.sendWord(5);
  s.request(service::kTerm, term::kClearToEndOfLine);
  s.send(bytes("ab"));
  s.roundTrip();
  s.output();

  const int kAnsiRed = 1, kAnsiBlue = 4;
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(screen.character(1, c), U'X') << c;
    EXPECT_EQ(screen.background(1, c), -1) << c;
  }
  EXPECT_EQ(screen.character(1, 5), U'a');
  EXPECT_EQ(screen.character(1, 6), U'b');
  EXPECT_EQ(screen.background(1, 6), kAnsiRed) << "the attributes in force are kept";
  EXPECT_EQ(screen.foreground(1, 6), 7);
  for (int c = 7; c < 80; ++c) {
    char32_t ch = screen.character(1, c);
    EXPECT_TRUE(ch == U' ' || ch == 0) << c;
    EXPECT_EQ(screen.background(1, c), kAnsiBlue) << c;
  }
  EXPECT_EQ(screen.rowText(0), std::string(20, 'X'));
  EXPECT_EQ(screen.rowText(2), std::string(20, 'X'));
  EXPECT_EQ(screen.background(2, 30), -1);
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 7);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// The board keeps its own saved cursor (ESC 7, ESC [ s) apart from the clears: a clear puts
// the cursor back by moving it, not through the terminal's one saved cursor, and the
// rendition in force (a colour, underline) is the board's again after the blanks.
TEST(ConsoleAtATerminal, ClearsLeaveTheBoardsSavedCursorAlone) {
  TerminalScreen screen(25, 80);
  ServerProcess s({.pty = true});
  screen.attach(s);
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.roundTrip();
  s.send(
      bytes("\f\x1b[5;10H\x1b"
            "7"));  // the board saves the cursor at row 4, column 9
  s.request(service::kTerm, term::kSetCursorPosition);
  s.sendWord(2);
  s.sendWord(3);
  s.send(bytes("\x1b[4;33mab"));
  s.request(service::kTerm, term::kClearToEndOfLine);
  s.send(bytes("c"));
  s.request(service::kTerm, term::kClearToEndOfScreen);
  s.send(
      bytes("d\x1b"
            "8Z"));
  s.roundTrip();
  s.output();
  EXPECT_EQ(screen.rowText(2).substr(0, 7), "   abcd");
  EXPECT_EQ(screen.rowText(2).find_first_not_of(' ', 7), std::string::npos);
  EXPECT_EQ(screen.foreground(2, 5), 3) << "the board's colour is in force after the clear";
  EXPECT_EQ(screen.foreground(2, 6), 3);
  EXPECT_TRUE(screen.rendition(2, 6).underline);
  EXPECT_EQ(screen.character(4, 9), U'Z') << "the board's saved cursor was kept";
  EXPECT_EQ(screen.cursorRow(), 4);
  EXPECT_EQ(screen.cursorColumn(), 10);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// With NO_COLOR no colour escape reaches the terminal: the attributes show as a monochrome PC
// shows them.
TEST(ConsoleAtATerminal, NoColorShowsTheAttributesAsAMonochromeScreen) {
  using R = TerminalScreen::Rendition;
  struct Case {
    int flags, background, foreground;
    R shown;
  } cases[] = {
      {0, 0, 7, {}},
      {0, 0, 1, {.underline = true}},                   // blue: underlined
      {0x02, 0, 7, {.bold = true}},                     // bright: bold
      {0x02, 0, 1, {.bold = true, .underline = true}},  // light blue
      {0, 7, 0, {.reverse = true}},                     // a light background: reverse
      {0, 4, 2, {}},                                    // colours without a monochrome look
      {0x10, 0, 7, {.underline = true}},
      {0x20, 7, 0, {.blink = true, .reverse = true}},
  };
  TerminalScreen screen(25, 80);
  ServerProcess s({.env = {{"NO_COLOR", "1"}}, .pty = true});
  screen.attach(s);
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.send(bytes("\f"));
  int row = 0;
  for (const Case& c : cases) {
    s.request(service::kTerm, term::kSetCursorPosition);
    s.sendWord(row++);
    s.sendWord(0);
    s.request(service::kTerm, term::kSetAttributes);
    s.sendWord(c.flags);
    s.sendWord(c.background);
    s.sendWord(c.foreground);
    s.send(bytes("A"));
  }
  // The fill of a clear is the monochrome attribute: a light background, reverse blanks.
  s.request(service::kTerm, term::kClearToEndOfLine);
  s.send(bytes("B"));  // terminal output is written at once, the clear before it
  s.roundTrip();
  ASSERT_TRUE(s.waitForOutput("B"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const int r = static_cast<int>(i);
    EXPECT_EQ(screen.character(r, 0), U'A') << i;
    EXPECT_EQ(screen.rendition(r, 0), cases[i].shown) << i;
    EXPECT_EQ(screen.foreground(r, 0), -1) << i;
    EXPECT_EQ(screen.background(r, 0), -1) << i;
  }
  const int last = static_cast<int>(std::size(cases)) - 1;
  EXPECT_TRUE(screen.rendition(last, 40).reverse);
  EXPECT_EQ(screen.background(last, 40), -1);

  // Not one colour parameter in any rendition sequence written.
  const std::string& out = s.output();
  for (size_t at = out.find("\033["); at != std::string::npos; at = out.find("\033[", at + 1)) {
    size_t end = out.find_first_of("ABCDEFGHJKSTfhlmnqrsuc", at + 2);
    if (end == std::string::npos || out[end] != 'm') continue;
    std::string params = out.substr(at + 2, end - at - 2);
    for (size_t p = 0; p <= params.size();) {
      size_t q = params.find(';', p);
      if (q == std::string::npos) q = params.size();
      int code = std::atoi(params.substr(p, q - p).c_str());
      EXPECT_FALSE((code >= 30 && code <= 49) || (code >= 90 && code <= 107))
          << "colour " << code << " in " << params;
      p = q + 1;
    }
  }
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

TEST(ConsoleLog, CopiesTheForthSystemsTextAndNothingElse) {
  TempDir dir;
  ServerProcess s({.cwd = dir.path(), .keepStdinOpen = true});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  const std::string f10(std::string("\0\x44", 2));
  s.type(f10 + "O");
  ASSERT_TRUE(s.waitForOutput("<log open>"));
  s.send(bytes("one\r\n\b"));
  s.send({service::kEscape, service::kLiteral});  // a data byte 0xFF
  s.request(service::kTerm, term::kBlockOutput);
  s.sendWord(3);
  s.send(bytes("b\nc"));
  s.request(service::kTerm, term::kOpenLogQuietly);  // already open, says nothing
  s.request(service::kTerm, 99);                     // a notice
  s.roundTrip();

  size_t mark = s.output().size();
  s.type(f10 + "C");
  ASSERT_TRUE(waitForOutputAfter(s, "<log closed>", mark));
  s.send(bytes("lost\n"));
  s.roundTrip();
  mark = s.output().size();
  s.type(f10 + "o");
  ASSERT_TRUE(waitForOutputAfter(s, "<log open>", mark));
  s.send(bytes("two\n"));
  s.stopServer(3);  // the server ends with the log open: it is written out
  EXPECT_EQ(s.waitExit(), 3);

  // The board's line ends as they came.
  EXPECT_EQ(dir.read("vorlix.log"),
            "one\r\n\b\xFF"
            "b\nc"
            "two\n");
  EXPECT_NE(s.output().find("<log open>one\r\n\b \b\xFF"
                            "b\nc<TERM:99>"),
            std::string::npos)
      << s.output();
}

TEST(ConsoleLog, OpensInTheCurrentDirectoryOfTheMomentItIsOpened) {
  TempDir dir;
  dir.write("sub/keep", "");
  ServerProcess s({.cwd = dir.path()});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.request(service::kTerm, term::kOpenLogQuietly);
  s.send(bytes("first\n"));
  s.request(service::kTerm, term::kCloseLogQuietly);
  ExeClient exe(s);
  EXPECT_EQ(exe.changeDirectory("SUB"), 0);
  s.request(service::kTerm, term::kOpenLogQuietly);
  s.send(bytes("second\n"));
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_EQ(dir.read("vorlix.log"), "first\n");
  EXPECT_EQ(dir.read("sub/vorlix.log"), "second\n");
  EXPECT_EQ(s.output().find("<log"), std::string::npos) << "the quiet requests say nothing";
}

TEST(ConsoleTerm, PaletteEntriesWorkOnTheColourDac) {
  ServerProcess s({});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  auto get = [&](int colour) {
    s.request(service::kTerm, term::kGetPaletteEntry);
    s.sendWord(colour);
    int32_t blue = s.receiveWord(), green = s.receiveWord();
    return std::vector<int32_t>{s.receiveWord(), green, blue};  // red, green, blue
  };
  EXPECT_EQ(get(1), (std::vector<int32_t>{0, 0, 168}));  // the VGA's power-on blue
  s.request(service::kTerm, term::kSetPaletteEntry);     // colour 3: blue 200, green 100, red 40
  for (int w : {3, 200, 100, 40}) s.sendWord(w);
  EXPECT_EQ(get(3), (std::vector<int32_t>{40, 100, 200}));
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

TEST(ConsoleReadKey, AFirstBreakDoesNotEndTheWait) {
  ServerProcess s({.keepStdinOpen = true});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.request(service::kTerm, term::kReadKey);
  EXPECT_TRUE(s.receiveUntilQuiet(200).empty());
  s.signal(SIGINT);
  ASSERT_TRUE(s.waitForOutput("Break pressed...\n"));
  EXPECT_TRUE(s.receiveUntilQuiet(200).empty()) << "read key still waits";
  s.type("k");
  EXPECT_EQ(s.receiveWord(), 'k');
  EXPECT_EQ(s.waitExit(), 0);  // and the loop stops at its next pass
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

// A session that moves the cursor, sets attributes and colours, clears, sends a form feed and
// block output carrying its own sequences; what standard output got after the banner.
std::string sessionOutput(ServerOptions options) {
  ServerProcess s(std::move(options));
  EXPECT_TRUE(s.waitForOutput("Re-connecting..."));
  s.roundTrip();
  auto term = [&](int function, std::initializer_list<int32_t> words) {
    s.request(service::kTerm, function);
    for (int32_t w : words) s.sendWord(w);
  };
  term(term::kSetCursorPosition, {3, 5});
  term(term::kSetAttributes, {0x02, 1, 3});
  s.send({'A', 'B', 0x0C});
  const std::string block = "\033[2J\033[31mCD";
  term(term::kBlockOutput, {static_cast<int32_t>(block.size())});
  s.send(std::vector<uint8_t>(block.begin(), block.end()));
  term(term::kClearToEndOfLine, {});
  term(term::kCursorShape, {2});
  s.send({'E', 'F'});
  s.roundTrip();
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  const std::string& out = s.output();
  size_t banner = out.find("Re-connecting...");
  return banner == std::string::npos ? out : out.substr(banner + 16);
}

// The terminal named by TERM, from its terminfo entry: one that cannot address its cursor
// (dumb) gets the text alone, with the form feed as a line end and no escape sequence at all,
// up to the end; one without colours (vt100) gets what NO_COLOR gives; each says so once, on
// standard error. Not a terminal: the ANSI forms as ever, whatever TERM says.
TEST(ConsoleAtATerminal, WhatTheTerminalNamedByTermCannotDoIsNotWritten) {
  const std::string dumbLine =
      "vorlix: the terminal (TERM=dumb) cannot move its cursor: it gets the text alone, without "
      "cursor moves, clears or attributes, and a form feed is a line end\r\n";
  std::string dumb = sessionOutput({.env = {{"TERM", "dumb"}}, .pty = true});
  EXPECT_EQ(dumb.find('\033'), std::string::npos) << dumb;
  EXPECT_NE(dumb.find("AB\r\nCDEF"), std::string::npos) << dumb;
  EXPECT_NE(dumb.find(dumbLine), std::string::npos) << dumb;
  EXPECT_EQ(dumb.find(dumbLine), dumb.rfind(dumbLine)) << "said more than once";

  const std::string vt100Line =
      "vorlix: the terminal (TERM=vt100) shows no colours: attributes show as bold, underline "
      "and reverse video\r\n";
  std::string vt100 = sessionOutput({.env = {{"TERM", "vt100"}}, .pty = true});
  std::string noColor = sessionOutput({.env = {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, .pty = true});
  ASSERT_NE(vt100.find(vt100Line), std::string::npos) << vt100;
  vt100.erase(vt100.find(vt100Line), vt100Line.size());
  EXPECT_EQ(vt100.find("shows no colours"), std::string::npos) << "said more than once";
  EXPECT_EQ(vt100, noColor);
  EXPECT_NE(vt100.find("\033[4;6H"), std::string::npos) << vt100;

  std::string pipe = sessionOutput({.env = {{"TERM", "dumb"}}});
  EXPECT_NE(pipe.find("\033[4;6H\033[1;33;41mAB\033[H\033[2J\033[2J\033[31mCD"), std::string::npos)
      << pipe;
}

}  // namespace
}  // namespace vx::test
