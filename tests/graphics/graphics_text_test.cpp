// Text on the graphics screen: the glyphs that the build took from the console fonts, where
// the cells of each mode lie, what a glyph leaves in the pixels, and the scroll by a text row.

#include "graphics/graphics_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "graphics/pixel_graphics.h"
#include "support/fakes.h"

namespace vx::test {
namespace {

// A glyph as rows of '#' and '.'.
std::vector<std::string> shape(const GlyphFont& font, uint8_t c) {
  std::vector<std::string> rows;
  for (int y = 0; y < font.height; ++y) {
    std::string row;
    for (int x = 0; x < 8; ++x) row += (font.glyph(c)[y] & (0x80 >> x)) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

int lit(const GlyphFont& font, uint8_t c, int top, int bottom, int left, int right) {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) n += (font.glyph(c)[y] >> (7 - x)) & 1;
  return n;
}

// The block elements and line drawing characters sit at fixed places of code page 437: if
// the bytes went through the fonts' Unicode tables to the right glyphs, these have their
// shapes in both fonts.
TEST(Glyphs, CodePage437BlockAndLineCharactersHaveTheirShapes) {
  for (GlyphFont font : {GlyphFont::large(), GlyphFont::small()}) {
    SCOPED_TRACE(font.height);
    const int h = font.height;
    EXPECT_EQ(lit(font, 0xDB, 0, h, 0, 8), 8 * h);  // full block
    for (uint8_t blank : {0x00, 0x20, 0xFF}) EXPECT_EQ(lit(font, blank, 0, h, 0, 8), 0) << +blank;
    // The lower and upper half blocks split the cell between them.
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(font.glyph(0xDC)[y] | font.glyph(0xDF)[y], 0xFF) << y;
      EXPECT_EQ(font.glyph(0xDC)[y] & font.glyph(0xDF)[y], 0) << y;
    }
    EXPECT_EQ(font.glyph(0xDC)[0], 0);
    EXPECT_EQ(font.glyph(0xDF)[0], 0xFF);
    EXPECT_EQ(lit(font, 0xDD, 0, h, 0, 4), 4 * h);  // left half block
    EXPECT_EQ(lit(font, 0xDD, 0, h, 4, 8), 0);
    EXPECT_EQ(lit(font, 0xDE, 0, h, 4, 8), 4 * h);  // right half block
    EXPECT_EQ(lit(font, 0xDE, 0, h, 0, 4), 0);
    // Single lines: horizontal (C4) across the whole width, vertical (B3) down the whole
    // height, and their crossing (C5) is both.
    auto rows = shape(font, 0xC4);
    int full = 0;
    for (const std::string& r : rows) full += r == "########";
    EXPECT_GE(full, 1);
    EXPECT_EQ(lit(font, 0xC4, 0, h, 0, 8), 8 * full);
    rows = shape(font, 0xB3);
    for (const std::string& r : rows) EXPECT_EQ(r, rows[0]);
    EXPECT_NE(rows[0], "........");
    for (int y = 0; y < h; ++y)
      EXPECT_EQ(font.glyph(0xC5)[y], font.glyph(0xC4)[y] | font.glyph(0xB3)[y]) << y;
  }
}

// Every other byte has a visible glyph: the control bytes show their dingbats, the high half
// its letters and symbols; in the 8 x 16 font each is a glyph of its own. (The 8 x 8 font
// draws some characters alike, the double box lines as single ones among them.) The seven
// glyphs that the 8 x 8 font lacks come from the 8 x 16 one.
TEST(Glyphs, EveryByteButTheBlanksHasAVisibleGlyph) {
  for (GlyphFont font : {GlyphFont::large(), GlyphFont::small()}) {
    SCOPED_TRACE(font.height);
    std::vector<std::vector<std::string>> seen;
    for (int c = 0; c < 256; ++c) {
      if (c == 0x00 || c == 0x20 || c == 0xFF) continue;
      EXPECT_GT(lit(font, static_cast<uint8_t>(c), 0, font.height, 0, 8), 0) << c;
      seen.push_back(shape(font, static_cast<uint8_t>(c)));
    }
    for (size_t i = 0; font.height == 16 && i < seen.size(); ++i)
      for (size_t j = i + 1; j < seen.size(); ++j) EXPECT_NE(seen[i], seen[j]) << i << " " << j;
    for (int a = '0'; a <= 'z'; ++a)
      for (int b = a + 1; b <= 'z'; ++b) {
        if (!std::isalnum(a) || !std::isalnum(b)) continue;
        EXPECT_NE(shape(font, static_cast<uint8_t>(a)), shape(font, static_cast<uint8_t>(b)))
            << static_cast<char>(a) << static_cast<char>(b);
      }
  }
  // The right-pointing triangle (0x10) is widest at its left edge, the left-pointing one
  // (0x11) at its right edge, in the 8 x 8 font too.
  GlyphFont small = GlyphFont::small();
  EXPECT_GT(lit(small, 0x10, 0, 8, 0, 1), lit(small, 0x10, 0, 8, 5, 6));
  EXPECT_GT(lit(small, 0x11, 0, 8, 6, 7), lit(small, 0x11, 0, 8, 0, 1));
}

class GraphicsTextTest : public ::testing::Test {
 protected:
  // Every pixel of the cell at (column, row): the glyph's set pixels in fg, the rest in bg.
  void expectCell(int column, int row, uint8_t c, int fg, int bg) {
    GraphicsText& text = *g.text();
    GlyphFont font = GraphicsText::fontFor(g.frame());
    int wrong = 0;
    for (int y = 0; y < font.height; ++y)
      for (int x = 0; x < 8; ++x) {
        int want = (font.glyph(c)[y] & (0x80 >> x)) ? fg : bg;
        int got = g.frame().at(column * 8 + x, row * text.cellHeight() + y);
        if (got != want && ++wrong <= 3)
          ADD_FAILURE() << "cell " << column << "," << row << " pixel " << x << "," << y << " is "
                        << got << ", not " << want;
      }
  }
  int count(uint8_t colour) {
    return static_cast<int>(std::ranges::count(g.frame().pixels, colour));
  }

  Dac dac;
  FakeConsole console;
  PixelGraphics g{dac, console};
};

TEST_F(GraphicsTextTest, EachModeHasItsGridOfCells) {
  struct Case {
    int svgaMode, columns, rows, cellHeight;
  };
  for (Case c : {Case{-1, 80, 30, 16}, Case{0, 40, 25, 8}, Case{1, 80, 25, 16}, Case{2, 80, 30, 16},
                 Case{3, 100, 37, 16}, Case{4, 128, 48, 16}}) {
    g.initialise(c.svgaMode);
    ASSERT_NE(g.text(), nullptr);
    EXPECT_EQ(g.text()->columns(), c.columns) << c.svgaMode;
    EXPECT_EQ(g.text()->rows(), c.rows) << c.svgaMode;
    EXPECT_EQ(g.text()->cellHeight(), c.cellHeight) << c.svgaMode;
    g.close();
  }
  EXPECT_EQ(g.text(), nullptr);
}

TEST_F(GraphicsTextTest, AGlyphPaintsItsWholeCellAndNothingElse) {
  g.initialise(-1);
  g.setBackgroundColour(1);
  g.clearDevice();
  g.text()->put(3, 2, 'A', 0x4E);       // yellow on red
  g.text()->draw(79, 29, 0xDB, 12, 0);  // the last cell
  expectCell(3, 2, 'A', 14, 4);
  expectCell(79, 29, 0xDB, 12, 0);
  EXPECT_EQ(count(1), 640 * 480 - 2 * 8 * 16);  // the rest keeps the cleared colour
  // The cell at the bottom-right corner ends at the frame's last pixel; one past the grid
  // draws nothing.
  g.text()->put(80, 0, 'X', 0x0F);
  g.text()->put(0, 30, 'X', 0x0F);
  g.text()->put(-1, 0, 'X', 0x0F);
  EXPECT_EQ(count(15), 0);
}

TEST_F(GraphicsTextTest, TheSmallModeHasEightRowCellsAndColoursReachTheWholePalette) {
  g.initialise(0);  // 320 x 200 x 256
  g.text()->draw(39, 24, 'q', 200, 100);
  expectCell(39, 24, 'q', 200, 100);
  g.text()->put(0, 0, 'q', 0x1F);
  expectCell(0, 0, 'q', 15, 1);
}

TEST_F(GraphicsTextTest, ScrollMovesTheTextRowsUpAndBlanksTheBottomRow) {
  g.initialise(3);        // 800 x 600: 37 rows of 16 lines, 8 lines left over below them
  g.putPixel(5, 595, 9);  // in the lines below the grid
  g.text()->put(0, 1, 'H', 0x07);
  g.text()->put(99, 36, 'i', 0x07);
  g.text()->scrollUp(0x20);
  expectCell(0, 0, 'H', 7, 0);
  expectCell(99, 35, 'i', 7, 0);
  for (int column : {0, 50, 99}) expectCell(column, 36, ' ', 0, 2);
  EXPECT_EQ(g.frame().at(5, 595), 9);
  EXPECT_EQ(count(2), 800 * 16);
}

TEST_F(GraphicsTextTest, FillBlanksTheClippedRectangleOfCells) {
  g.initialise(-1);
  g.text()->fill(28, 78, 40, 90, 0x37);  // cut to the two bottom-right corner cells by two
  g.text()->fillColour(0, 0, 0, 0, 5);   // the BIOS fill in a graphics mode: one colour
  EXPECT_EQ(count(3), 2 * 2 * 8 * 16);
  for (int column : {78, 79})
    for (int row : {28, 29}) expectCell(column, row, ' ', 0, 3);
  expectCell(0, 0, ' ', 0, 5);
  g.text()->fill(5, 5, 4, 4, 0x70);  // empty
  EXPECT_EQ(count(7), 0);
}

}  // namespace
}  // namespace vx::test
