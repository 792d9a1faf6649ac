// Outside text in the server's messages: every control byte, every C1 control in either form
// and every byte that is not valid UTF-8 shows as a visible escape.

#include "platform/terminal/shown_text.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/messages.h"
#include "platform/system/exit.h"
#include "support/fakes.h"

namespace vx {
namespace {

// A byte on its own: printable ASCII as itself, any other as \xHH.
std::string lone(int b) {
  if (b >= 0x20 && b <= 0x7E) return std::string(1, static_cast<char>(b));
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", b);
  return buf;
}

TEST(ShownText, EveryByteValueOnItsOwn) {
  for (bool utf8 : {true, false}) {
    for (int b = 0; b < 256; ++b) {
      const std::string one(1, static_cast<char>(b));
      EXPECT_EQ(shownText(one, utf8), lone(b)) << b << (utf8 ? " utf-8" : " 8-bit");
      EXPECT_EQ(shownText("a" + one + "z", utf8), "a" + lone(b) + "z") << b;
    }
  }
}

TEST(ShownText, SequencesOfBytes) {
  struct Case {
    std::string in;
    bool utf8;
    std::string shown;
  } cases[] = {
      {"\x1B]2;title\x07\x1B[?1049h\x1B]52;c;ZXZpbA==\x07", true,
       "\\x1B]2;title\\x07\\x1B[?1049h\\x1B]52;c;ZXZpbA==\\x07"},
      {"C:\\sub\\x.f", true, "C:\\sub\\x.f"},  // separators are the name's own
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
      {"\xC3\xA9", false, "\\xC3\\xA9"},  // an 8-bit terminal may read \xA9's neighbours as C1
      {"\xC2\x85", true, "\\xC2\\x85"},   // next line, in UTF-8
      {"\xC2\x9B"
       "31m",
       true, "\\xC2\\x9B31m"},
      {"\x9B"
       "31m",
       true, "\\x9B31m"},              // the same, 8-bit
      {"\xC2\xA0", true, "\xC2\xA0"},  // the first code point after the C1 controls
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xC0\xAF", true, "\\xC0\\xAF"},                    // overlong
      {"\xE0\x80\x80", true, "\\xE0\\x80\\x80"},           // overlong
      {"\xF0\x80\x80\x80", true, "\\xF0\\x80\\x80\\x80"},  // overlong
      {"\xED\xA0\x80", true, "\\xED\\xA0\\x80"},           // a surrogate
      {"\xF4\x90\x80\x80", true, "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},      // U+10FFFF itself
      {"\xE2\x82", true, "\\xE2\\x82"},                    // cut short
      {"\xE2\x82"
       "A",
       true, "\\xE2\\x82A"},
      {"\xE2\x1B[m", true, "\\xE2\\x1B[m"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shownText(c.in, c.utf8), c.shown) << testing::PrintToString(c.in);
}

// The message of a file that cannot be opened names it as shownText() shows it.
TEST(ShownText, ASystemErrorNamesItsFileVisibly) {
  test::FakeConsole console;
  Messages messages(console);
  EXPECT_THROW(messages.systemErrorExit("x\x1B]0;t\x07.x", "No such file or directory", "help"),
               ExitRequest);
  EXPECT_EQ(console.err, "x\\x1B]0;t\\x07.x: No such file or directory\nhelp\n");
}

}  // namespace
}  // namespace vx
