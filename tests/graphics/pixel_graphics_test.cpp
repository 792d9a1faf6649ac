// The graphics layer: the screen it keeps for each mode, what its drawing operations leave
// in the pixels, and the snapshots at close.

#include "graphics/pixel_graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/video/graphics_screen.h"
#include "support/fakes.h"

namespace vx::test {
namespace {

class RecordingSnapshot : public SnapshotWriter {
 public:
  void write(const Frame& frame, const Dac&) override { frames.push_back(frame); }
  std::vector<Frame> frames;
};

class PixelGraphicsTest : public ::testing::Test {
 protected:
  // The top-left w x h pixels, one row a string: '.' for colour 0, else the colour in hex.
  std::vector<std::string> picture(int w, int h) {
    std::vector<std::string> rows;
    for (int y = 0; y < h; ++y) {
      std::string row;
      for (int x = 0; x < w; ++x) {
        int c = g.frame().at(x, y);
        row += c == 0 ? '.' : "0123456789abcdef"[c & 15];
      }
      rows.push_back(row);
    }
    return rows;
  }
  int count(uint8_t colour) {
    return static_cast<int>(std::ranges::count(g.frame().pixels, colour));
  }

  Dac dac;
  FakeConsole console;
  PixelGraphics g{dac, console};
};

TEST_F(PixelGraphicsTest, EachModeHasItsSizeColoursAndVideoMode) {
  struct Case {
    int svga, maxX, maxY, maxColour, videoMode;
  } cases[] = {{-1, 639, 479, 15, 0x12},  {0, 319, 199, 255, 0x13},  {1, 639, 399, 255, 0x100},
               {2, 639, 479, 255, 0x101}, {3, 799, 599, 255, 0x103}, {4, 1023, 767, 255, 0x105}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.svga);
    g.initialise(c.svga);
    EXPECT_EQ(g.maxX(), c.maxX);
    EXPECT_EQ(g.maxY(), c.maxY);
    EXPECT_EQ(g.maxColour(), c.maxColour);
    EXPECT_EQ(console.videoMode(), c.videoMode);
    EXPECT_EQ(count(0), (c.maxX + 1) * (c.maxY + 1));  // starts black
    g.close();
    EXPECT_EQ(console.videoMode(), 3);
  }
}

TEST_F(PixelGraphicsTest, CopyLinesInBothModes) {
  for (int svga : {-1, 2}) {
    SCOPED_TRACE(svga);
    g.initialise(svga);
    g.setDrawingColour(0x1C);  // 16 colours keep the low four bits: 0xc
    g.line(1, 1, 6, 3);
    g.line(0, 5, 0, 7);  // vertical, ends included
    g.line(7, 7, 3, 7);  // horizontal, right to left
    g.line(6, 4, 4, 6);  // diagonal
    std::vector<std::string> expected = {
        "........",  //
        ".cc.....",  //
        "...cc...",  //
        ".....cc.",  //
        "......c.",  //
        "c....c..",  //
        "c...c...",  //
        "c..ccccc",  //
    };
    EXPECT_EQ(picture(8, 8), expected);
    EXPECT_EQ(g.frame().at(1, 1), svga < 0 ? 0x0C : 0x1C);
    g.close();
  }
}

TEST_F(PixelGraphicsTest, ExclusiveOrLineTwiceLeavesTheScreenAsItWas) {
  for (int svga : {-1, 0}) {
    SCOPED_TRACE(svga);
    g.initialise(svga);
    g.setBackgroundColour(5);
    g.clearDevice();
    g.setDrawingColour(2);
    g.line(10, 15, 10, 25);  // a copy line that the exclusive-or ones cross
    std::vector<uint8_t> before = g.frame().pixels;
    g.setWriteMode(1);
    g.setDrawingColour(3);
    g.line(-20, -10, 700, 710);  // y = x + 10, off the screen at both ends
    EXPECT_EQ(g.frame().at(10, 20), 2 ^ 3);
    EXPECT_EQ(g.frame().at(11, 21), 5 ^ 3);
    EXPECT_EQ(g.frame().at(11, 20), 5);
    g.line(-20, -10, 700, 710);
    EXPECT_EQ(g.frame().pixels, before);
    // Pixels ignore the write mode.
    g.putPixel(1, 1, 9);
    g.putPixel(1, 1, 9);
    EXPECT_EQ(g.frame().at(1, 1), 9);
    g.close();
  }
}

TEST_F(PixelGraphicsTest, ClearAndPixelsStayOnTheScreenAndOnlyWhileOpen) {
  g.putPixel(0, 0, 1);  // closed: nothing to draw on, nothing happens
  g.initialise(-1);
  g.putPixel(-1, 0, 1);
  g.putPixel(640, 0, 1);
  g.putPixel(0, 480, 1);
  g.putPixel(639, 479, 7);
  EXPECT_EQ(count(0), 640 * 480 - 1);
  g.setBackgroundColour(1);
  g.clearDevice();
  EXPECT_EQ(count(1), 640 * 480);
  g.close();
  g.line(0, 0, 10, 0);
  g.clearDevice();
  EXPECT_EQ(count(1), 640 * 480);
}

TEST_F(PixelGraphicsTest, SnapshotAtEachCloseAndAtTheEndWhileOpen) {
  RecordingSnapshot snapshot;
  g.setSnapshot(&snapshot);
  g.close();  // never opened: nothing to write
  g.initialise(-1);
  g.putPixel(3, 4, 12);
  g.close();
  ASSERT_EQ(snapshot.frames.size(), 1u);
  EXPECT_EQ(snapshot.frames[0].at(3, 4), 12);
  g.finish();  // closed: nothing more
  EXPECT_EQ(snapshot.frames.size(), 1u);
  g.initialise(0);
  g.finish();
  ASSERT_EQ(snapshot.frames.size(), 2u);
  EXPECT_EQ(snapshot.frames[1].width, 320);
}

// The colour each drawing operation leaves, by the mode's colour bits.
TEST_F(PixelGraphicsTest, ColourMasks) {
  enum Op { run, pixel, line, clear };
  struct Case {
    const char* checks;
    int svga;  // -1: 16 colours; 0..4: 256
    Op op;
    int colour;
    int shown;
  } cases[] = {
      {"a run in 16 colours keeps the low four bits", -1, run, 0x1C, 0x0C},
      {"a run in 16 colours shows 255 as 15", -1, run, 0xFF, 0x0F},
      {"a run in 16 colours shows 16 as black", -1, run, 0x10, 0},
      {"a run in 256 colours keeps every bit", 0, run, 0xAB, 0xAB},
      {"a run in 256 colours keeps 255", 4, run, 0xFF, 0xFF},
      {"a pixel in 16 colours keeps the low four bits", -1, pixel, 0x1C, 0x0C},
      {"a negative pixel colour keeps its low bits", -1, pixel, -1, 0x0F},
      {"a pixel in 256 colours keeps eight bits of a wider colour", 2, pixel, 0x1AB, 0xAB},
      {"a line in 16 colours keeps the low four bits", -1, line, 0x2E, 0x0E},
      {"a line in 256 colours keeps every bit", 1, line, 0xC3, 0xC3},
      {"a clear in 16 colours keeps the low four bits", -1, clear, 0x17, 0x07},
      {"a clear in 256 colours keeps eight bits", 3, clear, 0x1FE, 0xFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    // The mode before is the other kind, so that a mask kept from it would show.
    g.initialise(c.svga < 0 ? 0 : -1);
    g.close();
    g.initialise(c.svga);
    const uint8_t colours[3] = {static_cast<uint8_t>(c.colour), static_cast<uint8_t>(c.colour),
                                static_cast<uint8_t>(c.colour)};
    switch (c.op) {
      case run:
        g.putPixels(4, 5, colours, 3);
        break;
      case pixel:
        g.putPixel(5, 5, c.colour);
        break;
      case line:
        g.setDrawingColour(c.colour);
        g.line(3, 5, 7, 5);
        break;
      case clear:
        g.setBackgroundColour(c.colour);
        g.clearDevice();
        break;
    }
    EXPECT_EQ(g.frame().at(5, 5), c.shown);
    g.close();
  }
}

// Runs against the plain form, pixel after pixel, for every length up to a few vector widths
// and longer, at every kind of place: inside the row, over either edge, off the screen, at the
// ends of the 16-bit range of columns and past them, in both kinds of mode.
TEST_F(PixelGraphicsTest, RunsLeaveWhatPixelAfterPixelLeaves) {
  FakeConsole plainConsole;
  Dac plainDac;
  PixelGraphics plain(plainDac, plainConsole);
  std::vector<uint8_t> colours(70000);
  for (size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<uint8_t>(i * 37 + i / 251);
  std::vector<int> lengths;
  for (int n = -1; n <= 100; ++n) lengths.push_back(n);
  for (int n : {127, 128, 129, 639, 640, 641, 1000, 2000}) lengths.push_back(n);
  for (int svga : {-1, 0, 4}) {
    g.initialise(svga);
    plain.initialise(svga);
    const int w = g.maxX() + 1, h = g.maxY() + 1;
    auto sameRow = [&](int y) {
      if (y < 0 || y >= h) return true;
      const uint8_t* a = g.frame().pixels.data() + static_cast<size_t>(y) * w;
      return std::equal(a, a + w, plain.frame().pixels.data() + static_cast<size_t>(y) * w);
    };
    const int xs[] = {0,     1,  7,  31,  33,  w / 2, w - 100, w - 33, w - 32, w - 1, w,
                      w + 1, -1, -2, -31, -33, -100,  -2000,   32767,  32700,  -32768};
    for (int y : {0, h / 2, h - 1, -1, h})
      for (int x : xs)
        for (int n : lengths) {
          SCOPED_TRACE("mode " + std::to_string(svga) + " y " + std::to_string(y) + " x " +
                       std::to_string(x) + " n " + std::to_string(n));
          const uint8_t* from = colours.data() + (n & 63);  // every alignment of the source
          g.putPixels(x, y, from, n);
          plain.GraphicsLibrary::putPixels(x, y, from, n);
          ASSERT_TRUE(sameRow(y));
        }
    // Runs long enough to wrap around the columns and come back onto the screen.
    for (int x : {-1000, 0, 100, 32767, -32768}) {
      SCOPED_TRACE("wrapping from x " + std::to_string(x));
      g.putPixels(x, 1, colours.data(), 70000);
      plain.GraphicsLibrary::putPixels(x, 1, colours.data(), 70000);
      ASSERT_TRUE(sameRow(1));
    }
    EXPECT_TRUE(g.frame().pixels == plain.frame().pixels);
    g.close();
    plain.close();
  }
}

}  // namespace
}  // namespace vx::test
