// The TERM services against a fake link and console: each request as the board sends it,
// and the replies, screen operations and output it gets.

#include "console/term_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/key_queue.h"
#include "console/keyboard.h"
#include "console/log_file.h"
#include "console/memory_files.h"
#include "console/pending_input.h"
#include "core/link.h"
#include "core/messages.h"
#include "core/protocol.h"
#include "core/video_state.h"
#include "platform/system/exit.h"
#include "platform/video/dac.h"
#include "platform/video/graphics_library.h"
#include "support/fakes.h"

namespace vx::test {
namespace {

// Tests queue the bytes of a request on the fake port, run serve() and compare what was sent,
// printed or called. The link, key queue, keyboard and log are the server's own classes, wired to
// one shared fake console, so a notice from the link or a hotkey lands in the same output as the
// service's text. Colours, queued keys and cursor carry over from one request to the next within a
// test, while each test gets a new fixture. The helpers suit requests made of a function code and
// words; tests with raw or leftover bytes fill the port and call serve() themselves.
class RecordingGraphics : public GraphicsLibrary {
 public:
  // One entry per palette call, in call order, each as colour, red, green, blue.
  std::vector<std::vector<int>> palette;
  void initialise(int) override {}
  void close() override {}
  int maxX() const override { return 639; }
  int maxY() const override { return 479; }
  int maxColour() const override { return 15; }
  void setBackgroundColour(int) override {}
  void setDrawingColour(int) override {}
  void clearDevice() override {}
  void putPixel(int, int, int) override {}
  void line(int, int, int, int) override {}
  void setWriteMode(int) override {}
  void setRgbPalette(int c, int r, int g, int b) override { palette.push_back({c, r, g, b}); }
};

class TermTest : public ::testing::Test {
 protected:
  // Members are built in the order declared and each takes earlier ones in its initialiser, so a
  // new member belongs below everything it uses.
  FakeClock clock;
  FakeLinkPort port{clock};
  FakeConsole console;
  Link link{port, clock, console};
  FakeEventWait wait;
  VideoState video;
  PendingInput pending;
  Messages messages{console};
  KeyQueue queue{messages};
  MemoryFiles files;
  // opener() is called during construction, so files has to stand above this line.
  LogFile log{console, files.opener()};
  Keyboard keyboard{console, messages, queue, log};
  TermServices term{link, console, wait, video, pending, queue, keyboard, log};

  // A read key that would wait for ever fails the test instead.
  TermTest() {
    // Tests that expect a wait replace this hook. In the others the exception leaves serve() and
    // gtest reports the test as failed.
    wait.onWait = [](unsigned, int) {
      throw std::runtime_error("waits for a key that never comes");
    };
  }

  // Sends the function code and request words, serves the request and returns the reply
  // words.
  std::vector<int32_t> request(int function, std::vector<int32_t> words = {}) {
    // Cleared at the start and not at the end, so a test can still inspect the raw reply bytes in
    // port.sent after the call returns.
    port.sent.clear();
    port.arrive({static_cast<uint8_t>(function)});
    for (int32_t w : words) port.arriveWord(w);
    // A timeout leaves the flag set, and a word read with it set returns 0 and takes nothing.
    // Without this reset one short request would spoil the next.
    link.abort = false;
    term.serve();
    // The loop below drops an incomplete last word, so a stray byte in a reply would go unnoticed
    // without this check.
    EXPECT_EQ(port.sent.size() % 4, 0u);
    std::vector<int32_t> replies;
    // Words come least significant byte first: E9 FF FF FF gives -23. The top byte is made
    // unsigned before its shift, because 0xE9 << 24 does not fit a signed int.
    for (size_t i = 0; i + 4 <= port.sent.size(); i += 4)
      replies.push_back(static_cast<int32_t>(port.sent[i] | port.sent[i + 1] << 8 |
                                             port.sent[i + 2] << 16 |
                                             uint32_t(port.sent[i + 3]) << 24));
    return replies;
  }
  int32_t one(int function, std::vector<int32_t> words = {}) {
    auto r = request(function, std::move(words));
    EXPECT_EQ(r.size(), 1u) << "function " << function;
    // EXPECT_EQ does not stop the function, so an empty reply must not be indexed. INT32_MIN then
    // fails the caller's comparison too.
    return r.empty() ? INT32_MIN : r[0];
  }
  std::string printed(int function, std::vector<int32_t> words = {}) {
    size_t before = console.out.size();
    request(function, std::move(words));
    return console.out.substr(before);
  }
};

// A step is compared with the request before it. Dropping a flag takes a leading 0, after which
// the flags still set and the colours are written again: 0x12 then 0x02 gives 0;1;37;40. That
// holds for 0x01 as well, which writes no code of its own. A colour of -1 counts as the previous
// value, so in the third run 7 after -1 writes 37 again while the unchanged background is left
// out.
TEST_F(TermTest, SetAttributesWritesTheChangesOnly) {
  struct Step {
    int flags, background, foreground;
    const char* sequence;
  };
  // Colours 8 and 9 add nothing to the sequence, yet the video state below still has to record
  // them.
  const std::vector<std::vector<Step>> runs = {
      {{0x02, 0, 7, "\033[1;37;40m"}, {0x02, 0, 7, "\033[m"}},
      {{0x12, 0, 7, "\033[1;4;37;40m"}, {0x02, 0, 7, "\033[0;1;37;40m"}},
      {{0, 0, 7, "\033[37;40m"}, {0, 0, -1, "\033[m"}, {0, 0, 7, "\033[37m"}},
      {{0x06, -1, -1, "\033[1;1m"}, {0x36, 8, 9, "\033[4;5m"}, {0x20, 3, 3, "\033[0;5;33;43m"}},
      {{0x01, 7, 0, "\033[30;47m"}, {0, 7, 0, "\033[0;30;47m"}},
  };
  for (const auto& run : runs) {
    // The service remembers the last attributes, so each run needs a new one. request() would
    // serve the fixture's term instead, hence the direct calls below.
    TermServices fresh{link, console, wait, video, pending, queue, keyboard, log};
    video = VideoState{};
    for (const Step& s : run) {
      size_t before = console.out.size();
      port.arrive({3});
      for (int w : {s.flags, s.background, s.foreground}) port.arriveWord(w);
      fresh.serve();
      EXPECT_EQ(console.out.substr(before), s.sequence)
          << "flags " << s.flags << " bg " << s.background << " fg " << s.foreground;
      EXPECT_EQ(console.flushed, console.out);
      EXPECT_EQ(video.foreground, s.foreground);
      EXPECT_EQ(video.background, s.background);
    }
  }
  EXPECT_TRUE(port.sent.empty());
}

// A colour of -1 writes nothing and so leaves the screen's colour alone: the fill keeps that
// colour too (the one set before, or the default 7 on 0 after a reset), rather than taking
// -1 as a colour number (0xFF, bright white on bright white).
TEST_F(TermTest, SetAttributesSetsTheFillAttributes) {
  // The rows build on each other, so their order matters. The colour byte is background times 16
  // plus foreground: 1 and 7 give 0x17. In the monochrome byte any colour other than 0 becomes 7,
  // so 4 on 0x40 with foreground 0 gives 0x70. Adding a flag keeps the old colours (0x20 with 2,-1
  // turns 0x04 into 0x24); dropping one goes back to 0x07 first, so the last row gives 0x17 and
  // not 0x14.
  struct Case {
    int flags, background, foreground;
    uint8_t colour, monochrome;
  } cases[] = {{0, 1, 7, 0x17, 0x77},    {0, 0, 7, 0x07, 0x07},   {0, 0, 0, 0x00, 0x00},
               {0, 4, 0, 0x40, 0x70},    {0, -1, -1, 0x40, 0x70}, {0, -1, 2, 0x42, 0x77},
               {0, 3, -1, 0x32, 0x77},   {0, 9, 12, 0x9C, 0x77},  {0, -1, -1, 0x9C, 0x77},
               {0x02, 5, 1, 0x51, 0x77}, {0, -1, -1, 0x07, 0x07},  // the reset: 7 on 0
               {0x02, 6, 0, 0x60, 0x70}, {0, -1, 4, 0x04, 0x07},  {0x20, 2, -1, 0x24, 0x77},
               {0, 1, -1, 0x17, 0x77}};
  for (const Case& c : cases) {
    request(term::kSetAttributes, {c.flags, c.background, c.foreground});
    EXPECT_EQ(term.colourAttribute(), c.colour)
        << c.flags << ":" << c.background << "," << c.foreground;
    EXPECT_EQ(term.monochromeAttribute(), c.monochrome)
        << c.flags << ":" << c.background << "," << c.foreground;
  }
}

// Pending input goes before queued keys. The same byte 0xE9 is answered as 233 - 256 = -23 from
// pending input and as 233 from the queue.
TEST_F(TermTest, ReadKeyGivesPendingInputSignedThenQueuedKeysUnsigned) {
  pending.append("AB\xE9");
  queue.put(0xE9);
  queue.put('k');
  EXPECT_EQ(one(term::kReadKey), 65);
  EXPECT_EQ(one(term::kReadKey), 66);
  EXPECT_EQ(one(term::kReadKey), -23);
  EXPECT_EQ(port.sent, (std::vector<uint8_t>{0xE9, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(one(term::kReadKey), 233);
  EXPECT_EQ(port.sent, (std::vector<uint8_t>{0xE9, 0x00, 0x00, 0x00}));
  EXPECT_EQ(one(term::kReadKey), 'k');
  EXPECT_EQ(wait.waits, 0);
}

TEST_F(TermTest, ReadKeySleepsOnTheKeyboardAndRunsHotkeysWhileItWaits) {
  // Keys come while read key sleeps: F10 ?, then an Up arrow.
  std::vector<std::vector<uint8_t>> arrivals = {{0x00, 0x44}, {'?'}, {}, {0x00, 0x48}};
  // The hook hands out one arrival per wait. The empty one is a wake without a key, after which
  // read key has to sleep again.
  size_t next = 0;
  std::vector<unsigned> sources;
  wait.onWait = [&](unsigned s, int) {
    sources.push_back(s);
    if (next < arrivals.size())
      for (uint8_t b : arrivals[next++]) console.keys.push_back(b);
  };
  // F10 ? is used up as a hotkey and never reaches the board. The Up arrow takes two replies, 0
  // and then its code 0x48.
  EXPECT_EQ(one(term::kReadKey), 0);
  EXPECT_EQ(one(term::kReadKey), 0x48);
  EXPECT_NE(console.out.find("F10-S   Stop server\n"), std::string::npos);
  EXPECT_GE(sources.size(), 4u);
  for (unsigned s : sources) EXPECT_EQ(s, EventWait::kKeyboard | EventWait::kLinkHangUp);

  // The hook holds arrivals and next by reference, so setting both anew restarts the script. Here
  // F10 and its letter come in a single wake.
  arrivals = {{0x00, 0x44, 'S'}};
  next = 0;
  try {
    request(term::kReadKey);
    FAIL() << "F10 S did not end the server";
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.code, 0);
  }
}

TEST_F(TermTest, ReadKeyAtTheEndOfTheInputEndsTheServerOnceEveryKeyIsTaken) {
  pending.append("p");
  queue.put('q');
  console.keys = {0x00, 0x48, 0x00, 0x44};  // Up, then an F10 that nothing follows
  console.inputEnded = true;
  EXPECT_EQ(one(0), 'p');
  EXPECT_EQ(one(0), 'q');
  EXPECT_EQ(one(0), 0);
  EXPECT_EQ(one(0), 0x48);
  try {
    request(0);
    FAIL() << "read key waited at the end of the input";
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.code, 0);
    EXPECT_TRUE(e.restoreCursor);
  }
  // request() emptied port.sent before the exception, so this shows that the board got no reply to
  // the last read.
  EXPECT_TRUE(port.sent.empty());
  EXPECT_EQ(wait.waits, 0);

  // A window that takes keys is open: read key waits for them (the first 'w' completes the
  // F10 left over, as F10 w).
  console.windowOpen = true;
  wait.onWait = [&](unsigned, int) { console.pushKey('w'); };
  EXPECT_EQ(one(0), 'w');
  // One wait for the 'w' that the F10 takes, and one for the 'w' that is returned.
  EXPECT_EQ(wait.waits, 2);
  EXPECT_NE(console.out.find("<unknown server command>"), std::string::npos);
}

TEST_F(TermTest, CursorPositionAndScreenSize) {
  // 300 is 256 + 44, so 44 reaches the console.
  request(term::kSetCursorPosition, {300, 2});  // the low 8 bits of each
  EXPECT_EQ(console.calls.back(), "cursor 44,2");
  console.row = 7;
  console.column = 19;
  EXPECT_EQ(request(term::kGetCursorPosition), (std::vector<int32_t>{19, 7}));  // column first

  // The console gives its last row's number, so 49 means 50 rows. A width of 0 counts as 80 and a
  // last row of -1 as 25 rows; the cells are the product after that, 132 * 50 = 6600.
  struct Size {
    int columns, rowsMinusOne;
    int32_t replyColumns, replyRows, replyCells;
  } sizes[] = {
      {80, 24, 80, 25, 2000},
      {0, -1, 80, 25, 2000},
      {132, 49, 132, 50, 6600},
      {0, 24, 80, 25, 2000},
  };
  for (const Size& s : sizes) {
    console.columns = s.columns;
    console.rowsMinusOne = s.rowsMinusOne;
    EXPECT_EQ(one(term::kGetColumns), s.replyColumns) << s.columns << "x" << s.rowsMinusOne;
    EXPECT_EQ(one(term::kGetRows), s.replyRows) << s.columns << "x" << s.rowsMinusOne;
    EXPECT_EQ(one(term::kGetCells), s.replyCells) << s.columns << "x" << s.rowsMinusOne;
  }

  // The cursor report against the plain rule, on screens and at cursors on either side of
  // what the replies can say: beyond their last column or row on a screen as wide or as tall
  // as that, at that last one; otherwise the low 8 bits.
  for (int columns : {80, 254, 255, 300})
    for (int rowsMinusOne : {24, 126, 127})
      for (int row : {0, 126, 127, 128, 150})
        for (int column : {0, 253, 254, 255, 256, 300}) {
          console.columns = columns;
          console.rowsMinusOne = rowsMinusOne;
          console.row = row;
          console.column = column;
          // Column 300 is reported as 254 on a 300-column screen but as 300 - 256 = 44 on one of
          // 254. Row 150 becomes 127 once the screen has 128 rows and stays 150 at 127 rows.
          const int replyColumn = columns >= 255 ? std::min(column, 254) : column & 0xFF;
          const int replyRow = rowsMinusOne + 1 >= 128 ? std::min(row, 127) : row & 0xFF;
          EXPECT_EQ(request(term::kGetCursorPosition),
                    (std::vector<int32_t>{replyColumn, replyRow}))
              << columns << "x" << rowsMinusOne + 1 << " at row " << row << " column " << column;
        }
}

TEST_F(TermTest, ClearToEndUsesTheFillAttributeAndLeavesTheCursor) {
  request(term::kSetAttributes, {0, 1, 7});  // colour attribute 0x17, monochrome 0x77
  // Windows read as top, left, bottom, right and fill. In text modes the fill is the colour
  // attribute 0x17 = 23 or the monochrome one 0x77 = 119; otherwise it is the background colour,
  // with -1 taken as 0. A clear to the end of the screen does the full rows below first and then
  // the rest of the cursor's row; on row 24 there are none below, so one window is left.
  struct Case {
    bool nonText, monochrome;
    int background;
    int function, row, column;
    std::vector<std::string> windows;
  } cases[] = {
      {false, false, 1, term::kClearToEndOfLine, 10, 5, {"window 10,5,10,79 23"}},
      {false,
       false,
       1,
       term::kClearToEndOfScreen,
       10,
       5,
       {"window 11,0,24,79 23", "window 10,5,10,79 23"}},
      {false,
       false,
       1,
       term::kClearToEndOfScreen,
       24,
       3,
       {"window 24,3,24,79 23"}},  // the last row: the rest of it
      {false, true, 1, term::kClearToEndOfLine, 0, 0, {"window 0,0,0,79 119"}},
      {true, true, 1, term::kClearToEndOfLine, 0, 0, {"window 0,0,0,79 1"}},
      {true, false, -1, term::kClearToEndOfLine, 0, 0, {"window 0,0,0,79 0"}},
  };
  for (const Case& c : cases) {
    video.nonText = c.nonText;
    video.monochrome = c.monochrome;
    video.background = c.background;
    console.row = c.row;
    console.column = c.column;
    // The comparison below is with the whole call list, so any extra console call recorded there
    // fails the case.
    console.calls.clear();
    request(c.function);
    EXPECT_EQ(console.calls, c.windows) << "function " << c.function;
    EXPECT_EQ(console.row, c.row);
    EXPECT_EQ(console.column, c.column);
  }
}

TEST_F(TermTest, FixedRepliesKindAndKeyAvailable) {
  EXPECT_EQ(one(term::kAnswerZero7), 0);
  EXPECT_EQ(one(term::kAnswerZero8), 0);
  EXPECT_EQ(one(term::kAnswerOne), 1);
  for (int f : {term::kNoAction9, term::kNoAction10, term::kNoAction11, term::kNoAction12,
                term::kNoAction15, term::kNoAction16})
    EXPECT_TRUE(request(f).empty()) << f;

  EXPECT_EQ(one(term::kScreenKind), 0x101);
  video.monochrome = true;
  EXPECT_EQ(one(term::kScreenKind), 0x102);
  // The monochrome flag is still set here: graphics mode wins over it.
  video.graphicsMode = true;
  EXPECT_EQ(one(term::kScreenKind), 0);

  console.keys.push_back('x');  // typed, but not yet polled: key available does not poll
  EXPECT_EQ(one(term::kKeyAvailable), 0);
  pending.append("A");
  EXPECT_EQ(one(term::kKeyAvailable), -1);
  // Empties the pending input, so the next -1 can only come from the queue.
  pending.take();
  queue.put('q');
  EXPECT_EQ(one(term::kKeyAvailable), -1);

  port.arrive({term::kSkipByte, 0x55, 7});  // exactly one byte is taken
  term.serve();
  EXPECT_EQ(port.pendingInput(), 1u);
}

TEST_F(TermTest, UnassignedCodesPrintTheirNoticeAndReadNothingMore) {
  port.arrive({27, 0x41});
  term.serve();
  EXPECT_EQ(console.out, "<TERM:27>");
  EXPECT_EQ(console.flushed, console.out);
  EXPECT_EQ(port.pendingInput(), 1u);
  console.out.clear();
  // Takes the 0x41 off the link; otherwise it would be read as the next function code.
  link.byteRead();
  for (int f : {28, 30, 255}) EXPECT_EQ(printed(f), "<TERM:" + std::to_string(f) + ">");
}

// Only exact colours match: 127 for 128 gives -1, and so does a mix of 128 and 255. Blue counts 1,
// green 2 and red 4, and full intensity adds 8, so 255,0,255 is 4 + 1 + 8 = 13.
TEST_F(TermTest, ColourLookup) {
  struct Case {
    int red, green, blue, index;
  } cases[] = {{0, 0, 0, 0},      {0, 0, 128, 1},    {0, 128, 0, 2},      {0, 128, 128, 3},
               {128, 0, 0, 4},    {128, 0, 128, 5},  {128, 128, 0, 6},    {128, 128, 128, 7},
               {0, 0, 255, 9},    {0, 255, 0, 10},   {0, 255, 255, 11},   {255, 0, 0, 12},
               {255, 0, 255, 13}, {255, 255, 0, 14}, {255, 255, 255, 15}, {128, 255, 0, -1},
               {64, 64, 64, -1},  {0, 0, 127, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(one(term::kColourLookup, {c.red, c.green, c.blue}), c.index)
        << c.red << "," << c.green << "," << c.blue;
}

// Mode 1 sets the saved start and end lines, and an unknown mode leaves the shape alone.
TEST_F(TermTest, CursorShapeModes) {
  video.savedCursorStart = 6;
  video.savedCursorEnd = 7;
  struct Case {
    int mode;
    std::vector<std::string> calls;
  } cases[] = {{0, {"shape 32,32"}}, {1, {"shape 6,7"}}, {2, {"shape 0,15"}}, {3, {}}, {-1, {}}};
  for (const Case& c : cases) {
    console.calls.clear();
    request(term::kCursorShape, {c.mode});
    EXPECT_EQ(console.calls, c.calls) << "mode " << c.mode;
  }
}

TEST_F(TermTest, PaletteEntries) {
  RecordingGraphics graphics;
  term.setGraphics(&graphics);
  request(term::kSetPaletteEntry, {5, 10, 20, 30});  // colour, blue, green, red
  EXPECT_EQ(graphics.palette, (std::vector<std::vector<int>>{{5, 30, 20, 10}}));  // c, r, g, b

  Dac dac;
  // The reply is four times each stored value: 63, 32 and 1 become 252, 128 and 4. Of the
  // requested 0x107 only the low 8 bits count, which is entry 7.
  dac.set(7, {63, 32, 1});
  term.setDac(&dac);
  EXPECT_EQ(request(term::kGetPaletteEntry, {0x107}),
            (std::vector<int32_t>{4, 128, 252}));  // blue, green, red
}

TEST_F(TermTest, BlockOutputGoesToTheScreenAndTheLog) {
  log.open(0);
  port.arrive({term::kBlockOutput});
  port.arriveWord(5);
  // Six bytes for a count of 5: the 'n' has to stay on the link.
  port.arrive({'a', 'b', '\n', 0xE9, 'd', 'n'});
  term.serve();
  // The literal is split because a hex escape takes every hex digit after it, and d is one.
  EXPECT_EQ(console.out,
            "ab\n\xE9"
            "d");
  EXPECT_EQ(console.flushed, console.out);
  EXPECT_EQ(files.files["vorlix.log"],
            "ab\n\xE9"
            "d");
  EXPECT_EQ(port.pendingInput(), 1u);
  link.byteRead();

  // 25000 bytes: all of them, in order
  std::vector<uint8_t> big(25000);
  // A repeating alphabet shows lost or swapped pieces, which a single repeated byte would hide.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>('A' + i % 26);
  console.out.clear();
  port.arrive({21});
  port.arriveWord(25000);
  port.arrive(big);
  term.serve();
  EXPECT_TRUE(console.out == std::string(big.begin(), big.end()));
  EXPECT_EQ(port.pendingInput(), 0u);

  // Nothing to write: only the flush. A negative count reads nothing.
  log.close(0);
  for (int32_t count : {0, -3}) {
    console.out.clear();
    int flushes = console.flushes;
    port.arrive({21});
    port.arriveWord(count);
    port.arrive({'x'});
    term.serve();
    EXPECT_EQ(console.out, "");
    // The flush happens even with nothing written, and the 'x' must still be waiting afterwards.
    EXPECT_EQ(console.flushes, flushes + 1);
    EXPECT_EQ(port.pendingInput(), 1u);
    link.byteRead();
  }

  // Only two of five bytes come: they are written, the transfer ends at the timeout.
  console.out.clear();
  port.arrive({term::kBlockOutput});
  port.arriveWord(5);
  port.arrive({'h', 'i'});
  term.serve();
  // The link prints its notice while the block is still being read, so it comes ahead of the two
  // bytes that arrived.
  EXPECT_EQ(console.out, "<timeout>hi");
}

TEST_F(TermTest, QuietLogRequestsPrintNothing) {
  for (int f : {term::kOpenLogQuietly, term::kOpenLogQuietly, term::kCloseLogQuietly,
                term::kCloseLogQuietly})
    EXPECT_EQ(printed(f), "") << f;
  // Two open requests opened the file once: the second finds the log open. The second close is
  // just as silent.
  EXPECT_EQ(files.opens, 1);
  // A refused open prints nothing either, and the log stays closed.
  files.refuse = true;
  EXPECT_EQ(printed(term::kOpenLogQuietly), "");
  EXPECT_FALSE(log.isOpen());
}

}  // namespace
}  // namespace vx::test
