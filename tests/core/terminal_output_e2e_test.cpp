// What the Forth system's terminal bytes look like on a terminal and in a pipe.

#include <gtest/gtest.h>

#include "core/protocol.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

std::string after(const std::string& all, const std::string& mark) {
  size_t at = all.find(mark);
  return at == std::string::npos ? "<" + mark + " missing>" : all.substr(at + mark.size());
}

TEST(TerminalOutput, GlyphsBackspaceAndFormFeed) {
  struct Case {
    bool pty;
    const char* charset;  // VORLIX_CHARSET, or null
    std::string shown;
  } cases[] = {
      // A UTF-8 terminal shows code page 437 glyphs; its output processing turns LF into CR LF.
      {true, nullptr, "x\xE2\x96\x91\xC3\xA9\b \b\r\n\033[H\033[2J"},
      {true, "raw", "x\xB0\x82\b \b\r\n\033[H\033[2J"},
      // A pipe gets the bytes unchanged, unless the translation is forced.
      {false, nullptr, "x\xB0\x82\b \b\n\033[H\033[2J"},
      {false, "cp437", "x\xE2\x96\x91\xC3\xA9\b \b\n\033[H\033[2J"},
  };
  for (const Case& c : cases) {
    ServerOptions o{.pty = c.pty};
    if (c.charset) o.env.emplace_back("VORLIX_CHARSET", c.charset);
    ServerProcess s(o);
    ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
    s.send({'x', 0xB0, 0x82, 8, 10, 12});
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);
    std::string shown = after(s.output(), c.pty ? "Re-connecting...\r\n" : "Re-connecting...\n");
    // A terminal also sees the modes being put back at the end.
    EXPECT_EQ(shown.substr(0, c.shown.size()), c.shown) << c.pty << (c.charset ? c.charset : "");
  }
}

TEST(TerminalOutput, BadCharsetSettingIsAnError) {
  ServerProcess s({.env = {{"VORLIX_CHARSET", "latin1"}}});
  EXPECT_EQ(s.waitExit(), 1);
  EXPECT_NE(s.output().find("VORLIX_CHARSET"), std::string::npos) << s.output();
}

}  // namespace
}  // namespace vx::test
