// The PC's one screen in front of the host's console: which screen each operation reaches
// (the terminal, the graphics screen, the window's text mode), and what the host's console
// is given while it is not the screen.

#include "console/pc_screen.h"

#include <gtest/gtest.h>

#include "graphics/pixel_graphics.h"
#include "graphics/text_mode.h"
#include "platform/terminal/terminal_text.h"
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

// A host that reads its output as the host's console does (the stream through the text that
// a pipe or a terminal is given), and so can share its reading of the sequences with the
// teletype.
class ReadingConsole : public FakeConsole {
 public:
  explicit ReadingConsole(const TerminalTextSettings& settings)
      : text(settings, [](int& c, int& r) {
          c = 80;
          r = 24;
        }) {}
  void write(std::string_view bytes) override { text.writeOwn(bytes, out); }
  void writeBoard(std::string_view bytes) override { text.write(bytes, out); }
  bool shareSequences(TextSink& reader) override {
    const bool shared = text.shareSequences(reader);
    shares += shared;
    return shared;
  }
  TextTokenizer endSharing() override { return text.endSharing(); }

  TerminalText text;
  int shares = 0;
};

// The hosts a PcScreen is run in front of: one that reads nothing (the teletype reads every
// byte itself), a pipe and a terminal that translates the code page (both share their reading),
// and a terminal that reads C1 controls in their UTF-8 form (which the teletype takes for
// glyphs: nothing is shared).
struct Host {
  const char* name;
  std::unique_ptr<FakeConsole> console;
  bool shares;
};
std::vector<Host> hosts() {
  std::vector<Host> h;
  h.push_back({"reads nothing", std::make_unique<FakeConsole>(), false});
  h.push_back({"a pipe",
               std::make_unique<ReadingConsole>(TerminalTextSettings{.followCursor = true}), true});
  h.push_back({"a translating terminal",
               std::make_unique<ReadingConsole>(TerminalTextSettings{
                   .filter = true, .translate = true, .followCursor = true, .followLine = true}),
               true});
  h.push_back({"a terminal with UTF-8 C1 controls",
               std::make_unique<ReadingConsole>(TerminalTextSettings{
                   .filter = true, .followCursor = true, .followLine = true, .c1 = C1Form::kUtf8}),
               false});
  return h;
}

// Runs the steps: the board's output, "<own>" and the server's own text, "<open>" and
// "<close>" for graphics. Then, on the graphics screen, a full block and a blank at the
// cursor: the foreground and background colours in force, and where the cursor was.
struct Shown {
  int foreground, background, row, column;
  bool operator==(const Shown&) const = default;
};
Shown afterSteps(Console& host, const std::vector<std::string>& steps) {
  Dac dac;
  PcScreen screen(host);
  PixelGraphics graphics(dac, screen);
  screen.setGraphics(&graphics);
  for (const std::string& step : steps) {
    if (step == "<open>")
      graphics.initialise(-1);
    else if (step == "<close>")
      graphics.close();
    else if (step.starts_with("<own>"))
      screen.write(step.substr(5));
    else
      screen.writeBoard(step);
  }
  Shown shown{};
  screen.getCursor(shown.row, shown.column);
  screen.writeBoard("\xdb ");
  const int x = shown.column * 8, y = shown.row * 16;
  shown.foreground = graphics.frame().at(x, y);
  shown.background = graphics.frame().at(x + 8, y);
  return shown;
}

// What the teletype holds when graphics open after coloured text and cursor moves, whether it
// read the bytes itself or took the sequences of the host's reading of them.
TEST(PcScreenHosts, TheAttributesInForceWhenGraphicsOpenAreTheStreamsWhoeverReadsIt) {
  struct Case {
    std::vector<std::string> steps;
    Shown shown;
  };
  const Case cases[] = {
      {{"\x1b[1;33;44mcoloured\x1b[5;9H\x1b[s\r\nmore", "<open>"}, {14, 1, 0, 0}},
      {{"\x1b[4", "1m", "<open>"}, {7, 4, 0, 0}},              // split before the opening
      {{"text\x1b[3", "<open>", "2mab"}, {2, 0, 0, 2}},        // split by the opening
      {{"\x1b[3", "<own>own", "1m", "<open>"}, {7, 0, 0, 0}},  // the own text ends it
      {{"\x1b[35m", "<own>\x1b[1m", "x\x1b[H", "<open>"}, {13, 0, 0, 0}},
      // Split by the closing: the teletype ends it, and goes on.
      {{"<open>", "\x1b[4", "<close>", "4m", "\x1b[1;32m", "<open>"}, {10, 1, 0, 0}},
      {{"\x1b[?1m\x1b[1 m\x1b[31m\x1b[32;1m\x1b"
        "7\x1b[2;2H",
        "<open>"},
       {10, 0, 0, 0}},
      // Bytes that would open a control sequence as C1 controls are glyphs to the PC.
      {{"\x9b"
        "31m\xc2\x9b"
        "32m",
        "<open>"},
       {7, 0, 0, 0}},
      {{"\x1b[41m", "\x1b]0;title\x07\x1b[1", "m\x1bPq\x1b\\", "<open>"}, {15, 4, 0, 0}},
  };
  for (const Case& c : cases) {
    for (Host& h : hosts()) {
      EXPECT_EQ(afterSteps(*h.console, c.steps), c.shown)
          << h.name << ": " << testing::PrintToString(c.steps);
      if (auto* reading = dynamic_cast<ReadingConsole*>(h.console.get())) {
        EXPECT_EQ(reading->shares > 0, h.shares) << h.name;
      }
    }
  }
}

// Many colours, cursor moves and other sequences, cut into pieces of every length so that
// sequences are split between writes and by graphics opening and closing: the hosts that share
// their reading leave the teletype as the one that reads every byte itself.
TEST(PcScreenHosts, ASharedReadingLeavesTheTeletypeAsItsOwnReadingWould) {
  std::string text;
  uint32_t x = 12345;
  auto next = [&] {
    x = x * 1103515245 + 12345;
    return x >> 16;
  };
  for (int i = 0; i < 3000; ++i) {
    switch (next() % 6) {
      case 0:
        text += "\x1b[" + std::to_string(next() % 2) + ";" + std::to_string(30 + next() % 8) + ";" +
                std::to_string(40 + next() % 8) + "m";
        break;
      case 1:
        text += "\x1b[" + std::to_string(next() % 30) + ";" + std::to_string(next() % 90) + "H";
        break;
      case 2:
        text += next() % 2 ? "\x1b[" + std::to_string(next() % 100) + "m"
                           : "\x1b[?25l\x1b"
                             "7";
        break;
      case 3:
        text += "\r\n";
        break;
      default:
        text += static_cast<char>(0x20 + next() % 0xE0);
    }
  }
  for (size_t piece : {1, 2, 3, 5, 7, 11, 64, 1000}) {
    std::vector<std::string> steps;
    for (size_t at = 0, k = 0; at < text.size(); at += piece, ++k) {
      steps.push_back(text.substr(at, piece));
      if (k % 97 == 50) steps.push_back("<open>");
      if (k % 97 == 80) steps.push_back("<close>");
      if (k % 131 == 30) steps.push_back("<own>\x1b[m");
    }
    steps.push_back("<open>");
    FakeConsole alone;
    const Shown own = afterSteps(alone, steps);
    for (Host& h : hosts())
      EXPECT_EQ(afterSteps(*h.console, steps), own) << h.name << ", pieces of " << piece;
  }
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
