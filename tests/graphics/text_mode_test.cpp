// The window's text mode: what its cells leave in the picture (glyphs, attributes, blinking
// characters, the cursor's shapes), when the picture is drawn, and a resize.

#include "graphics/text_mode.h"

#include <gtest/gtest.h>

#include "graphics/glyph_font.h"

namespace vx::test {
namespace {

// Every pixel of a cell: the glyph's set pixels in fg, the rest in bg; the rows from
// cursorFrom to cursorTo (when given) in fg as the cursor.
void expectCell(const TextMode& t, int column, int row, uint8_t c, int fg, int bg,
                int cursorFrom = -1, int cursorTo = -2) {
  const GlyphFont font = GlyphFont::large();
  int wrong = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) {
      bool lit = (font.glyph(c)[y] & (0x80 >> x)) || (y >= cursorFrom && y <= cursorTo);
      int got = t.frame().at(column * 8 + x, row * 16 + y);
      if (got != (lit ? fg : bg) && ++wrong <= 3)
        ADD_FAILURE() << "cell " << column << "," << row << " pixel " << x << "," << y << " is "
                      << got;
    }
}

TEST(TextMode, CellsShowTheirGlyphsInTheAttributesColours) {
  TextMode t;
  EXPECT_EQ(t.frame().width, 640);
  EXPECT_EQ(t.frame().height, 400);
  EXPECT_FALSE(t.frame().colours256);  // shown through the attribute map
  t.setCursorShape(0x20, 0x20);
  t.put(0, 0, 'A', 0x1E);    // yellow on blue
  t.put(79, 24, 'z', 0x4F);  // bright white on red
  t.fill(1, 2, 1, 3, 0x60);  // blanks on brown
  t.update(0);
  expectCell(t, 0, 0, 'A', 14, 1);
  expectCell(t, 79, 24, 'z', 15, 4);
  expectCell(t, 2, 1, ' ', 0, 6);
  expectCell(t, 3, 1, ' ', 0, 6);
  expectCell(t, 4, 1, ' ', 7, 0);
  EXPECT_EQ(t.character(0, 0), 'A');
  EXPECT_EQ(t.attribute(0, 0), 0x1E);
}

TEST(TextMode, BlinkingCharactersComeAndGoAndThePictureIsDrawnOnlyWhenItChanges) {
  TextMode t;
  t.setCursorShape(0x20, 0x20);
  t.put(5, 5, 'B', 0x9A);  // blinking bright green on blue
  t.put(6, 5, 'C', 0x1A);  // the same, steady
  EXPECT_EQ(t.update(100), TextMode::kBlinkMs - 100);
  expectCell(t, 5, 5, 'B', 10, 1);
  const uint64_t drawn = t.frame().generation;
  t.update(200);
  EXPECT_EQ(t.frame().generation, drawn);  // nothing changed: not drawn again
  t.update(TextMode::kBlinkMs + 1);
  expectCell(t, 5, 5, 'B', 1, 1);  // hidden: all background
  expectCell(t, 6, 5, 'C', 10, 1);
  t.update(2 * TextMode::kBlinkMs);
  expectCell(t, 5, 5, 'B', 10, 1);
  // Without a blinking character nothing changes by itself.
  t.put(5, 5, 'B', 0x1A);
  EXPECT_EQ(t.update(3 * TextMode::kBlinkMs + 7), -1);
}

TEST(TextMode, TheCursorShowsInItsShapeInTheCellsForeground) {
  struct Case {
    int start, end, from, to;
  };
  // The usual underline of 8-line cells (6, 7) scaled to the 16 lines; a block; a shape of
  // its own; hidden.
  for (Case c : {Case{6, 7, 13, 15}, Case{0, 15, 0, 15}, Case{2, 9, 2, 9}, Case{0x20, 0, -1, -2}}) {
    TextMode t;
    t.put(3, 2, 'x', 0x2C);
    t.setCursor(2, 3);
    t.setCursorShape(c.start, c.end);
    t.update(0);
    SCOPED_TRACE(c.start);
    expectCell(t, 3, 2, 'x', 12, 2, c.from, c.to);
    expectCell(t, 4, 2, ' ', 7, 0);
  }
}

TEST(TextMode, ResizeKeepsWhatFitsAndScrollMovesRowsUp) {
  TextMode t;
  t.put(0, 0, 'a', 0x07);
  t.put(0, 24, 'b', 0x07);
  t.put(79, 1, 'c', 0x07);
  t.resize(90, 30);
  EXPECT_EQ(t.columns(), 90);
  EXPECT_EQ(t.rows(), 30);
  t.update(0);
  EXPECT_EQ(t.frame().width, 720);
  EXPECT_EQ(t.frame().height, 480);
  EXPECT_EQ(t.character(0, 24), 'b');
  EXPECT_EQ(t.character(89, 29), ' ');
  t.resize(40, 2);
  EXPECT_EQ(t.character(0, 0), 'a');
  t.scrollUp(0x30);
  EXPECT_EQ(t.character(0, 0), ' ');
  EXPECT_EQ(t.attribute(0, 1), 0x30);
  t.resize(0, -5);  // at least one cell
  EXPECT_EQ(t.columns(), 1);
  EXPECT_EQ(t.rows(), 1);
}

}  // namespace
}  // namespace vx::test
