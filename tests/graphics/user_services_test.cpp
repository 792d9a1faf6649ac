// The USER services against a fake link and console, drawing on the real graphics layer.

#include "graphics/user_services.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/link.h"
#include "core/protocol.h"
#include "core/terminal_output.h"
#include "core/video_state.h"
#include "graphics/pixel_graphics.h"
#include "support/fakes.h"

namespace vx::test {
namespace {

class UserServicesTest : public ::testing::Test {
 protected:
  // A request as the board sends it after the class byte: the code, then link words.
  void request(int code, std::vector<int32_t> words = {}, std::vector<uint8_t> bytes = {}) {
    port.arrive({static_cast<uint8_t>(code)});
    for (int32_t w : words) port.arriveWord(w);
    port.arrive(bytes);
    user.serve();
  }
  std::vector<int32_t> sentWords() {
    std::vector<int32_t> words;
    for (size_t i = 0; i + 4 <= port.sent.size(); i += 4)
      words.push_back(static_cast<int32_t>(port.sent[i] | port.sent[i + 1] << 8 |
                                           port.sent[i + 2] << 16 |
                                           uint32_t(port.sent[i + 3]) << 24));
    return words;
  }
  void open() {
    request(user::kInitialiseGraphics);
    port.sent.clear();
  }
  uint8_t at(int x, int y) { return graphics.frame().at(x, y); }
  int lit() {
    int n = 0;
    for (uint8_t p : graphics.frame().pixels) n += p != 0;
    return n;
  }

  FakeClock clock;
  FakeLinkPort port{clock};
  FakeConsole console;
  Link link{port, clock, console};
  VideoState video;
  TerminalOutput terminal{console, video};
  Dac dac;
  PixelGraphics graphics{dac, console};
  int svgaMode = -1;
  UserServices user{link, console, video, terminal, graphics, dac, svgaMode};

  void SetUp() override { terminal.setGraphics(&graphics); }
};

TEST_F(UserServicesTest, InitialiseRepliesTheSizeAndClearsInTheCurrentColours) {
  video.background = 1;
  request(user::kInitialiseGraphics2);
  EXPECT_EQ(sentWords(), (std::vector<int32_t>{639, 479, 16}));
  EXPECT_TRUE(video.graphicsMode);
  EXPECT_TRUE(video.nonText);  // the probe sees mode 0x12
  EXPECT_EQ(user.maxX(), 639);
  EXPECT_EQ(user.maxY(), 479);
  EXPECT_EQ(at(0, 0), 1);
  EXPECT_EQ(at(639, 479), 1);
  EXPECT_EQ(console.calls.back(), "cursor 0,0");

  request(user::kCloseGraphics);
  EXPECT_FALSE(video.graphicsMode);
  EXPECT_FALSE(video.nonText);
  EXPECT_EQ(console.videoMode(), 3);
  EXPECT_EQ(user.maxX(), 639);  // the size outlives the close
}

TEST_F(UserServicesTest, OptionVSelectsTheSvgaMode) {
  UserServices svga{link, console, video, terminal, graphics, dac, 4};
  port.arrive({3});
  svga.serve();
  EXPECT_EQ(sentWords(), (std::vector<int32_t>{1023, 767, 256}));
  EXPECT_EQ(console.videoMode(), 0x105);
}

TEST_F(UserServicesTest, PixelRunsCountYUpFromTheBottomRow) {
  open();
  request(user::kPixelRun, {0, 10, 3}, {4, 5, 6});
  EXPECT_EQ(at(10, 479), 4);
  EXPECT_EQ(at(11, 479), 5);
  EXPECT_EQ(at(12, 479), 6);
  request(user::kPixelRun, {479, 0, 1}, {9});  // y = maximum y is the top row
  EXPECT_EQ(at(0, 0), 9);
  request(user::kSetPixel, {2, 1, 638});  // colour, y, x
  EXPECT_EQ(at(638, 478), 2);
  EXPECT_EQ(lit(), 5);
  // Only the low 16 bits of a number count: 0x10000 + 20 is x = 20.
  request(user::kPixelRun, {0, 0x10000 + 20, 1}, {3});
  EXPECT_EQ(at(20, 479), 3);
}

TEST_F(UserServicesTest, RunOf2000IsDrawnAndOf2001ReadAndDropped) {
  open();
  request(user::kPixelRun, {100, -600, 2000}, std::vector<uint8_t>(2000, 7));
  EXPECT_EQ(lit(), 640);  // columns -600 .. 1399 cover the screen's row
  EXPECT_EQ(at(0, 379), 7);
  EXPECT_EQ(at(639, 379), 7);
  request(user::kPixelRun, {200, 0, 2001}, std::vector<uint8_t>(2001, 7));
  EXPECT_EQ(lit(), 640);
  EXPECT_EQ(port.pendingInput(), 0u);          // all 2001 bytes were read
  request(user::kPixelRun, {200, 0, -5}, {});  // a count of 0 or less reads nothing
  request(user::kPixelRun, {200, 0, 0}, {});
  EXPECT_EQ(port.pendingInput(), 0u);
}

// The colours that came are drawn; the pixels of the byte that timed out and of those after
// it stay as they were.
TEST_F(UserServicesTest, TimeoutInARunDrawsTheBytesThatCameAndStops) {
  open();
  request(user::kPixelRun, {0, 0, 6}, {3, 3, 3, 3, 3, 3});
  port.arrive({0});
  port.arriveWord(0);
  port.arriveWord(0);
  port.arriveWord(5);
  port.arrive({8, 9});
  port.arrive({10}, clock.nowMs + 10000);  // too late: after the timeout
  user.serve();
  EXPECT_TRUE(link.abort);
  EXPECT_EQ(console.out, "<timeout>");
  std::vector<int> row;
  for (int x = 0; x < 6; ++x) row.push_back(at(x, 479));
  EXPECT_EQ(row, (std::vector<int>{8, 9, 3, 3, 3, 3}));
}

TEST_F(UserServicesTest, DrawingWhileClosedIsReadAndDropped) {
  request(user::kPixelRun, {0, 0, 3}, {1, 2, 3});
  request(user::kSetPixel, {1, 0, 0});
  request(user::kDrawLine, {1, 0, 0, 10, 10});
  EXPECT_EQ(port.pendingInput(), 0u);
  EXPECT_TRUE(port.sent.empty());
  open();
  EXPECT_EQ(lit(), 0);
}

TEST_F(UserServicesTest, LinesInWriteModesThatOutliveAClose) {
  request(user::kSetWriteMode, {3});  // while closed: stored, applied at the next initialisation
  open();
  video.graphicsMode = true;
  request(user::kDrawLine, {6, 0, 9, 0, 0});  // colour, y2, x2, y1, x1: the bottom row, x 0..9
  EXPECT_EQ(at(0, 479), 6);
  request(user::kSetWriteMode, {1});  // stored, but changes nothing: still exclusive-or
  EXPECT_EQ(user.writeMode(), 1);
  request(user::kDrawLine, {6, 0, 9, 0, 0});
  EXPECT_EQ(lit(), 0);  // drawn twice: gone
  request(user::kSetWriteMode, {0});
  request(user::kDrawLine, {6, 0, 9, 0, 0});
  request(user::kDrawLine, {6, 0, 9, 0, 0});
  EXPECT_EQ(lit(), 10);
  request(user::kCloseGraphics);
  request(user::kSetWriteMode, {3});
  open();
  request(user::kDrawLine, {6, 479, 0, 0, 0});  // a vertical line, twice
  request(user::kDrawLine, {6, 479, 0, 0, 0});
  EXPECT_EQ(lit(), 0);
}

TEST_F(UserServicesTest, SetPaletteBlockLoadsRegistersFromZeroInQuarters) {
  std::vector<uint8_t> bytes(768);
  for (int i = 0; i < 768; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  request(user::kSetPaletteBlock, {768}, bytes);
  for (int j : {0, 1, 100, 255})
    EXPECT_EQ(dac.get(j), (Dac::Rgb{static_cast<uint8_t>(bytes[3 * j] >> 2),
                                    static_cast<uint8_t>(bytes[3 * j + 1] >> 2),
                                    static_cast<uint8_t>(bytes[3 * j + 2] >> 2)}))
        << j;
  // 1500 bytes: 1200 kept as 400 entries; entries 256.. load registers 0.. again.
  std::vector<uint8_t> big(1500, 0);
  big[3 * 256] = 252;      // entry 256: register 0's red
  big[3 * 300 + 2] = 128;  // entry 300: register 44's blue
  big[3 * 143 + 1] = 200;  // entry 143, overwritten by entry 399
  big[1200] = 255;         // beyond the buffer: read and dropped
  request(user::kSetPaletteBlock, {1500}, big);
  EXPECT_EQ(port.pendingInput(), 0u);
  EXPECT_EQ(dac.get(0), (Dac::Rgb{63, 0, 0}));
  EXPECT_EQ(dac.get(44), (Dac::Rgb{0, 0, 32}));
  EXPECT_EQ(dac.get(143), (Dac::Rgb{0, 0, 0}));
  EXPECT_EQ(dac.get(144), (Dac::Rgb{0, 0, 0}));
  EXPECT_EQ(dac.get(200), (Dac::Rgb{0, 0, 0}));
  // Nothing set by n <= 0; only whole entries are set.
  request(user::kSetPaletteBlock, {0});
  request(user::kSetPaletteBlock, {-3});
  request(user::kSetPaletteBlock, {2}, {255, 255});
  EXPECT_EQ(dac.get(0), (Dac::Rgb{63, 0, 0}));
  EXPECT_EQ(port.pendingInput(), 0u);
}

TEST_F(UserServicesTest, PaletteBlocksEndAtTheFirstTimeout) {
  // A board that takes nothing: one timeout, not one per byte of the reply.
  port.outputBlocked = true;
  long long start = clock.nowMs;
  request(user::kGetPaletteBlock, {32767});
  EXPECT_TRUE(link.abort);
  EXPECT_EQ(console.out, "<timeout>");
  EXPECT_LE(clock.nowMs - start, 2000);
  EXPECT_TRUE(port.sent.empty());

  // A board that stops sending after four bytes: the one whole entry is loaded, register 1
  // keeps its colour, and the request ends at the first timeout.
  port.outputBlocked = false;
  link.abort = false;
  console.out.clear();
  dac.set(1, {5, 5, 5});
  start = clock.nowMs;
  request(user::kSetPaletteBlock, {32767}, {4, 8, 12, 16});
  EXPECT_TRUE(link.abort);
  EXPECT_EQ(console.out, "<timeout>");
  EXPECT_LE(clock.nowMs - start, 2000);
  EXPECT_EQ(dac.get(0), (Dac::Rgb{1, 2, 3}));
  EXPECT_EQ(dac.get(1), (Dac::Rgb{5, 5, 5}));
}

TEST_F(UserServicesTest, GetPaletteBlockSendsRegistersTimesFourThenZeros) {
  dac.set(0, {1, 2, 3});
  dac.set(255, {63, 62, 61});
  struct Case {
    int32_t n;
    size_t sent;
  } cases[] = {{3, 3}, {4, 4}, {768, 768}, {1203, 1203}, {0, 0}, {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    port.sent.clear();
    request(user::kGetPaletteBlock, {c.n});
    ASSERT_EQ(port.sent.size(), c.sent);
    if (c.n <= 0) continue;
    EXPECT_EQ(port.sent[0], 4);
    EXPECT_EQ(port.sent[1], 8);
    EXPECT_EQ(port.sent[2], 12);
    if (c.n == 4) {
      EXPECT_EQ(port.sent[3], 0);
    }
    if (c.n >= 768) {
      EXPECT_EQ(port.sent[767], 244);
    }
    if (c.n == 1203) {
      EXPECT_EQ(port.sent[3 * 256], 4);  // entries past 255 read registers 0.. again
      for (size_t i = 1200; i < 1203; ++i) EXPECT_EQ(port.sent[i], 0);
    }
  }
}

TEST_F(UserServicesTest, CodesWithoutAFunction) {
  request(user::kNoAction);
  request(user::kIgnoredWord, {12345});
  EXPECT_EQ(port.pendingInput(), 0u);
  port.arrive({12, 99});  // the byte after the code stays for the server loop
  user.serve();
  EXPECT_EQ(console.flushed, "<USER:12>");
  EXPECT_EQ(port.pendingInput(), 1u);
  EXPECT_TRUE(port.sent.empty());
}

TEST_F(UserServicesTest, MissingCodeIsNoticedAsMinusOne) {
  user.serve();  // nothing comes
  EXPECT_EQ(console.flushed, "<timeout><USER:-1>");
}

}  // namespace
}  // namespace vx::test
