// The real vorlix binary against the board simulator on an exec: link, with demo/ as the
// install directory: the whole system as a user without a board runs it.

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "graphics/glyph_font.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

const std::string kDemo = std::string(VORLIX_SOURCE_DIR) + "/demo";

ServerOptions simulated(std::vector<std::string> args, std::string boardOptions = "") {
  ServerOptions o;
  o.link = false;
  o.args = std::move(args);
  o.env = {{"VORLIX_LINK", "exec:" + std::string(VORLIX_BOARD_BIN) + boardOptions}};
  return o;
}

// Nothing on the screen that says the server and the board fell out of step.
void expectNoNotices(ServerProcess& s) {
  for (const char* notice : {"<timeout>", "<SERVER:", "<EXE:", "<TERM:", "<USER:", "error:"})
    EXPECT_EQ(s.output().find(notice), std::string::npos) << notice << " in:\n" << s.output();
  EXPECT_EQ(s.errors(), "");
}

TEST(Simulator, TheServerBootsItAndCommandLineWordsRun) {
  const struct {
    std::vector<std::string> boot;
    std::string boardOptions;
    const char* shows;
  } cases[] = {
      {{"-r"},
       "",
       "Booting Vorlix...\nVorlix Forth on the board simulator (transputer type 0, "
       "vx4fde__.x)\r\n ok\r\n"},
      {{"-b"}, " --type 10", "(transputer type 10, vx8fd___.x)"},
      {{"-r"}, " --type -5", "(transputer type -5, vx2_____.x)"},
      {{}, " --no-boot", "Re-connecting...\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-d", kDemo};
    args.insert(args.end(), c.boot.begin(), c.boot.end());
    for (const char* w : {"1", "2", "+", "."}) args.push_back(w);
    ServerOptions o = simulated(args, c.boardOptions);
    o.stdinText = "BYE\r";
    ServerProcess s(o);
    EXPECT_EQ(s.waitExit(), 0) << c.boardOptions;
    EXPECT_NE(s.output().find(c.shows), std::string::npos) << s.output();
    EXPECT_NE(s.output().find("1 2 + . 3  ok\r\nBYE "), std::string::npos) << s.output();
    expectNoNotices(s);
  }
}

TEST(Simulator, TheProfileIsIncludedFromTheInstallDirectory) {
  ServerOptions o = simulated({"-d", kDemo, "-r", "-i", "-m", "1M", "UNUSED", "HERE", "+", "."});
  o.stdinText = "BYE\r";
  ServerProcess s(o);
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_NE(s.output().find("$80100000 TP0 ! INIT-MEM  ok\r\n"
                            "INCLUDE VORLIX.PRF \r\n"
                            "Vorlix board simulator: Forth is ready."),
            std::string::npos)
      << s.output();
  EXPECT_NE(s.output().find("UNUSED HERE + . 1048576  ok"), std::string::npos) << s.output();
  expectNoNotices(s);
}

TEST(Simulator, ByeAndHaltEndTheServerWithTheirCode) {
  const struct {
    const char* words;
    int code;
  } cases[] = {{"BYE", 0}, {"42 HALT", 42}, {"255 HALT", 255}};
  for (const auto& c : cases) {
    ServerOptions o = simulated({"-d", kDemo, "-r", c.words});
    ServerProcess s(o);
    EXPECT_EQ(s.waitExit(), c.code) << c.words;
    expectNoNotices(s);
  }
}

TEST(Simulator, TheTerminalIsRestoredAfterBye) {
  ServerOptions o = simulated({"-d", kDemo, "-r"});
  o.pty = true;
  ServerProcess s(o);
  ASSERT_TRUE(s.waitForOutput("Vorlix Forth on the board simulator")) << s.output();
  s.type("6 7 * .\r");
  ASSERT_TRUE(s.waitForOutput("6 7 * . 42  ok")) << s.output();
  s.type("BYE\r");
  EXPECT_EQ(s.waitExit(), 0);
  termios before = s.initialTermios(), after = s.currentTermios();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// The demo's sixteen colours as the screen shows them: each component goes through the
// 6-bit palette register and back to 8 bits.
std::array<uint8_t, 3> shown(int r, int g, int b) {
  auto v = [](int c) { return static_cast<uint8_t>((c >> 2) << 2 | (c >> 2) >> 4); };
  return {v(r), v(g), v(b)};
}
const std::array<std::array<uint8_t, 3>, 16> kDemoColours = {
    shown(0, 0, 0),     shown(255, 0, 0),   shown(255, 96, 0),  shown(255, 192, 0),
    shown(224, 255, 0), shown(128, 255, 0), shown(0, 255, 64),  shown(0, 255, 192),
    shown(0, 224, 255), shown(0, 128, 255), shown(32, 32, 255), shown(128, 0, 255),
    shown(192, 0, 255), shown(255, 0, 192), shown(255, 0, 96),  shown(255, 255, 255)};

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::array<uint8_t, 3> at(unsigned x, unsigned row) const {
    const uint8_t* p = &rgb[(row * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

bool readPng(const std::string& path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

TEST(Simulator, TheGraphicsDemoLeavesItsPictureInTheSnapshot) {
  TempDir dir;
  ServerOptions o = simulated({"-d", kDemo, "-r", "-i", "INCLUDE", "GDEMO.F"});
  o.env.push_back({"VORLIX_SNAPSHOT", dir.file("demo.png")});
  o.stdinText = " BYE\r";  // a key for the demo, then BYE at the prompt
  ServerProcess s(o);
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_NE(s.output().find("String art in 16 colours. Press a key to return to text. ok"),
            std::string::npos)
      << s.output();
  expectNoNotices(s);

  Picture p;
  ASSERT_TRUE(readPng(dir.file("demo.png"), p));
  ASSERT_EQ(p.width, 640u);
  ASSERT_EQ(p.height, 480u);
  const std::array<uint8_t, 3> black = kDemoColours[0], white = kDemoColours[15];

  // The colour bar fills the bottom 20 rows with sixteen blocks of 40 pixels, drawn as pixel
  // runs from y = 0 (the bottom row) upward.
  for (unsigned k = 0; k < 16; ++k)
    for (unsigned row : {460u, 470u, 479u})
      for (unsigned x : {40 * k, 40 * k + 20, 40 * k + 39})
        EXPECT_EQ(p.at(x, row), kDemoColours[k]) << "bar block " << k << " at " << x << "," << row;
  for (unsigned row = 456; row < 460; ++row)
    for (unsigned x = 0; x < 640; x += 7) EXPECT_EQ(p.at(x, row), black) << x << "," << row;

  // The white frame: y = 24 and the top row, x = 0 and the right edge.
  for (unsigned x = 0; x < 640; ++x) {
    EXPECT_EQ(p.at(x, 455), white) << "bottom of the frame at " << x;
    EXPECT_EQ(p.at(x, 0), white) << "top of the frame at " << x;
  }
  for (unsigned row = 0; row <= 455; ++row) {
    if (row < 16 || row >= 32) {  // the caption's text row covers the left edge
      EXPECT_EQ(p.at(0, row), white) << "left of the frame at " << row;
    }
    EXPECT_EQ(p.at(639, row), white) << "right of the frame at " << row;
  }

  // The caption, on the second text row (after the form feed of graphics mode and a line
  // end): its glyphs in colour 7 over colour 0, cell by cell.
  const std::string caption = "String art in 16 colours. Press a key to return to text.";
  int wrong = 0;
  for (size_t i = 0; i < caption.size(); ++i)
    for (unsigned y = 0; y < 16; ++y)
      for (unsigned x = 0; x < 8; ++x) {
        const bool lit =
            vx::GlyphFont::large().glyph(static_cast<uint8_t>(caption[i]))[y] & (0x80 >> x);
        if (p.at(static_cast<unsigned>(i) * 8 + x, 16 + y) != (lit ? kDemoColours[7] : black))
          ++wrong;
      }
  EXPECT_EQ(wrong, 0) << "pixels of the caption that differ";

  // String art and star: every rainbow colour shows inside the frame, and the middle of the
  // star's horizontal axis and the empty space between star and corners stay as drawn.
  std::set<std::array<uint8_t, 3>> inside;
  for (unsigned row = 1; row < 455; ++row)
    for (unsigned x = 1; x < 639; ++x)
      if (row < 16 || row >= 32 || x >= caption.size() * 8) inside.insert(p.at(x, row));
  for (unsigned k = 0; k < 16; ++k) EXPECT_TRUE(inside.count(kDemoColours[k])) << "colour " << k;
  EXPECT_EQ(inside.size(), 16u) << "only the demo's colours";
  EXPECT_EQ(p.at(200, 150), black) << "between the star and the corners";
}

}  // namespace
}  // namespace vx::test
