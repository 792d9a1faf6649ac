// The web screen's parts without sockets: the pictures sent to a viewer (read back by a model
// of the page), the keys of the page, the answers to requests, and VORLIX_WEB.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/system/exit.h"
#include "platform/web/web_keys.h"
#include "platform/web/web_page_model.h"
#include "platform/web/web_picture.h"
#include "platform/web/web_request.h"
#include "platform/web/web_server.h"

namespace vx::test {
namespace {

using web::Colours;
using web::ViewerPicture;
using PageModel = WebPageModel;

// The width is widened to size_t before the multiplication, so the pixel count is not computed in
// int. There is one byte per pixel, an index into the colours.
Frame frameOf(int width, int height, uint8_t fill = 0) {
  Frame f;
  f.width = width;
  f.height = height;
  f.pixels.assign(static_cast<size_t>(width) * height, fill);
  return f;
}

// Each byte wraps at 256: with seed 1, entry 37 is 259 + 1 = 260, stored as 4. Neighbouring seeds
// differ in every entry, so changing the seed is certain to count as new colours.
Colours someColours(uint8_t seed) {
  Colours c{};
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(i * 7 + seed);
  return c;
}

// Only what changed goes, by runs of changed tiles along a row of tiles, the edges' part
// tiles cut to the picture; a new size and new colours go whole.
TEST(WebPicture, AViewerIsSentWhatChangedSinceItsLastPicture) {
  // These two go in step: the viewer remembers what it last sent and the page keeps what it was
  // told. Every message must be applied, in order, or the later pixel comparisons fail.
  ViewerPicture viewer;
  PageModel page;
  Frame f = frameOf(100, 40, 3);
  const Colours colours = someColours(1);
  std::string m;
  ASSERT_TRUE(viewer.update(f, colours, m));
  page.apply(m);
  EXPECT_TRUE(page.sized);
  EXPECT_TRUE(page.coloured);
  EXPECT_EQ(page.pixels, f.pixels);
  EXPECT_EQ(page.colours, colours);

  // An unchanged frame must both return false and leave the message empty.
  m.clear();
  EXPECT_FALSE(viewer.update(f, colours, m)) << "nothing changed";
  EXPECT_EQ(m, "");

  // Rectangles are x, y, width, height in pixels, on tiles of 16 by 16. Pixel (33, 17) is in
  // column 2, row 1, hence 32, 16. In a 100 by 40 picture the last column starts at 96 and is 4
  // wide, the last row starts at 32 and is 8 high.
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> pixels;
    std::vector<PageModel::Rect> rects;
  } cases[] = {
      {"one pixel", {{33, 17}}, {{32, 16, 16, 16}}},
      {"two tiles side by side", {{15, 0}, {16, 0}}, {{0, 0, 32, 16}}},
      {"two tiles apart", {{0, 0}, {40, 5}}, {{0, 0, 16, 16}, {32, 0, 16, 16}}},
      {"the corner's part tile", {{99, 39}}, {{96, 32, 4, 8}}},
      {"a run to the right edge", {{98, 20}, {85, 20}, {70, 20}}, {{64, 16, 36, 16}}},
      {"two rows of tiles", {{5, 5}, {5, 35}}, {{0, 0, 16, 16}, {0, 32, 16, 8}}},
  };
  // The frame is not reset between cases, so each one also shows that the viewer took the previous
  // picture as its new base. In the run to the right edge, x 70, 85 and 98 fall in columns 4, 5
  // and 6: one rectangle from 64, 100 - 64 = 36 wide.
  for (const Case& c : cases) {
    // Incrementing changes the pixel whatever earlier cases left there; writing a fixed value
    // might not.
    for (auto [x, y] : c.pixels) ++f.pixels[static_cast<size_t>(y) * f.width + x];
    m.clear();
    ASSERT_TRUE(viewer.update(f, colours, m)) << c.what;
    page.apply(m);
    EXPECT_EQ(page.rects, c.rects) << c.what;
    // The flags describe the message last applied, not the page's whole life: both were true after
    // the first message.
    EXPECT_FALSE(page.sized || page.coloured) << c.what;
    EXPECT_EQ(page.pixels, f.pixels) << c.what;
  }

  m.clear();
  const Colours other = someColours(2);
  // The frame is the one already sent, so the colours by themselves must make update return true.
  ASSERT_TRUE(viewer.update(f, other, m));
  page.apply(m);
  EXPECT_TRUE(page.coloured);
  EXPECT_TRUE(page.rects.empty()) << "new colours alone";
  EXPECT_EQ(page.colours, other);

  // A new size: the whole picture, on whatever was there.
  Frame g = frameOf(37, 21, 9);
  m.clear();
  ASSERT_TRUE(viewer.update(g, other, m));
  page.apply(m);
  EXPECT_TRUE(page.sized);
  EXPECT_EQ(page.width, 37);
  EXPECT_EQ(page.pixels, g.pixels);
}

// A viewer that missed pictures (it was slow) catches up with one message, whatever changed
// meanwhile; one that joins late gets the whole screen at once.
TEST(WebPicture, MissedPicturesAndLateViewersCatchUpInOneMessage) {
  // The fixed seed gives the same changes on every run, so a failing round number can be
  // reproduced.
  std::mt19937 random(7);
  Frame f = frameOf(640, 480);
  const Colours colours = someColours(3);
  // Each viewer holds its own last picture, so the two can be at different points of the same
  // sequence of frames.
  ViewerPicture everyFrame, everyFifth;
  PageModel pageA, pageB;
  for (int round = 0; round < 50; ++round) {
    const int changes = static_cast<int>(random() % 200);
    for (int i = 0; i < changes; ++i)
      f.pixels[random() % f.pixels.size()] = static_cast<uint8_t>(random());
    // A line across, as drawing does.
    const int y = static_cast<int>(random() % 480);
    // One full row gets the round number, which stays below 50 and so fits a byte. The row crosses
    // all 40 tiles of its tile row.
    std::memset(f.pixels.data() + static_cast<size_t>(y) * 640, round, 640);
    std::string m;
    everyFrame.update(f, colours, m);
    pageA.apply(m);
    ASSERT_EQ(pageA.pixels, f.pixels) << "round " << round;
    // True in rounds 4, 9 and so on to 49, so each of pageB's messages after the first must cover
    // five rounds of changes.
    if (round % 5 == 4) {
      // The string still holds the message made for the other viewer, which pageB must not be
      // given.
      m.clear();
      everyFifth.update(f, colours, m);
      pageB.apply(m);
      ASSERT_EQ(pageB.pixels, f.pixels) << "round " << round;
    }
  }
  // Created after the last round, so its first update has to carry size, colours and pixels
  // together.
  ViewerPicture late;
  PageModel pageC;
  std::string m;
  late.update(f, colours, m);
  pageC.apply(m);
  EXPECT_EQ(pageC.pixels, f.pixels);
  EXPECT_EQ(pageC.colours, colours);
}

// Long messages go compressed, short ones as they are; one compressor serves message after
// message.
TEST(WebPicture, LongMessagesGoCompressed) {
  web::Compressor compressor;
  ViewerPicture viewer;
  PageModel page;
  Frame f = frameOf(640, 480);
  // Rows of one value each, 0 to 15 and round again (row 17 holds 1), which compress very well.
  for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<uint8_t>(i / 640 % 16);
  for (int round = 0; round < 3; ++round) {
    std::string records;
    viewer.update(f, someColours(static_cast<uint8_t>(round)), records);
    const std::string sent = compressor.message(records);
    ASSERT_EQ(sent[0], 'Z');
    EXPECT_LT(sent.size() * 10, records.size()) << "round " << round;
    // Only this one message is passed in, so it must decompress without the earlier ones although
    // the compressor is reused.
    EXPECT_EQ(inflated(sent), records);
    page.apply(sent);
    EXPECT_EQ(page.pixels, f.pixels);
    // The positions are 0, 1000 and 2000. Neither fill pattern contains 99 (they stop at 15 and
    // 6), so the pixel surely changes.
    f.pixels[static_cast<size_t>(round) * 1000] = 99;  // then one pixel: a short message
    records.clear();
    // The seed must be the one used above in this round; another would send the colours again as
    // well.
    viewer.update(f, someColours(static_cast<uint8_t>(round)), records);
    EXPECT_EQ(compressor.message(records), records);
    page.apply(records);
    EXPECT_EQ(page.pixels, f.pixels);
    // The widths made are 640, 639 and 638. Round 1 therefore starts at the old size, where the
    // new pattern alone alters every tile: 16 pixels in a row take all values from 0 to 6, while a
    // band holds one. Round 2 starts at 639, a real change of size.
    f = frameOf(640 - round, 480);  // a new size: the whole picture again
    for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<uint8_t>(i % 7);
  }
}

// The keys of the page as the PC's keystrokes, the same as the window gives them.
TEST(WebKeys, KeysOfThePageAreThePcsKeystrokes) {
  using web::kAlt;
  using web::kCtrl;
  using web::kShift;
  // Built by count because a plain literal would end at its zero byte and give an empty string.
  // Keys without a character of their own are this zero followed by a second byte.
  const std::string e = std::string(1, '\0');
  struct Case {
    const char* key;
    unsigned modifiers;
    std::string bytes;
  } cases[] = {
      {"a", 0, "a"},
      {"A", kShift, "A"},
      {" ", 0, " "},
      {"~", kShift, "~"},
      {"Enter", 0, "\r"},
      {"Backspace", 0, "\b"},
      {"Tab", 0, "\t"},
      {"Tab", kShift, e + "\x0F"},
      {"Escape", 0, "\x1b"},
      {"F1", 0, e + "\x3B"},
      {"F10", 0, e + "\x44"},
      {"F10", kShift, e + "\x5D"},
      {"F1", kCtrl, e + "\x5E"},
      {"F2", kAlt, e + "\x69"},
      {"F11", 0, e + "\x85"},
      {"F12", 0, e + "\x86"},
      {"F13", 0, ""},
      {"ArrowUp", 0, e + "\x48"},
      {"ArrowDown", 0, e + "\x50"},
      {"ArrowLeft", 0, e + "\x4B"},
      {"ArrowLeft", kCtrl, e + "\x73"},
      {"ArrowRight", 0, e + "\x4D"},
      {"Home", 0, e + "\x47"},
      {"Home", kCtrl, e + "\x77"},
      {"End", 0, e + "\x4F"},
      {"PageUp", 0, e + "\x49"},
      {"PageDown", kCtrl, e + "\x76"},
      {"Insert", 0, e + "\x52"},
      {"Delete", 0, e + "\x53"},
      {"a", kCtrl, "\x01"},
      {"Z", kCtrl | kShift, "\x1a"},
      {"]", kCtrl, "\x1d"},  // the second prefix, ctrl-]
      {"[", kCtrl, "\x1b"},
      {"\\", kCtrl, "\x1c"},
      {"x", kAlt, e + "\x2D"},
      {"Q", kAlt | kShift, e + "\x10"},
      {"1", kAlt, e + "\x78"},
      {"0", kAlt, e + "\x81"},
      {"\xC3\xA9", 0, "\x82"},   // é
      {"\xE2\x82\xAC", 0, ""},   // € is not in code page 437
      {"@", kCtrl | kAlt, "@"},  // AltGr on a keyboard that gives it so
      {"Shift", kShift, ""},
      {"Control", kCtrl, ""},
      {"Dead", 0, ""},
      {"Unidentified", 0, ""},
      {"\x7f", 0, ""},
      {"\xC3", 0, ""},  // not whole UTF-8
  };
  // Both sides are compared as strings with a length, so the leading zero counts and an empty
  // result means the key sends nothing.
  for (const Case& c : cases)
    EXPECT_EQ(web::keyBytes(c.key, c.modifiers), c.bytes) << c.key << " " << c.modifiers;
  // Ctrl-C counts with or without Shift, but Alt held as well makes it no break.
  EXPECT_TRUE(web::isBreak("c", kCtrl));
  EXPECT_TRUE(web::isBreak("C", kCtrl | kShift));
  EXPECT_TRUE(web::isBreak("Pause", 0));
  EXPECT_FALSE(web::isBreak("c", 0));
  EXPECT_FALSE(web::isBreak("c", kCtrl | kAlt));
}

// A message is one digit from 0 to 7, one space, then the key's name. Only the first space
// separates: in "0  " the second is the key itself, while "0 " has no key and is refused.
TEST(WebKeys, KeyMessagesOfThePage) {
  struct Case {
    const char* message;
    bool ok;
    unsigned modifiers;
    const char* key;
  } cases[] = {
      {"0 a", true, 0, "a"}, {"6 F10", true, 6, "F10"},
      {"0  ", true, 0, " "}, {"7 ArrowUp", true, 7, "ArrowUp"},
      {"8 a", false, 0, ""}, {"a", false, 0, ""},
      {"0 ", false, 0, ""},  {" a", false, 0, ""},
      {"x a", false, 0, ""}, {"123 a", false, 0, ""},
  };
  for (const Case& c : cases) {
    // 99 is outside the valid 0 to 7, so an accepted message that left the modifiers unset would
    // show.
    unsigned m = 99;
    std::string_view key;
    EXPECT_EQ(web::parseKeyMessage(c.message, m, key), c.ok) << c.message;
    if (!c.ok) continue;
    EXPECT_EQ(m, c.modifiers) << c.message;
    EXPECT_EQ(key, c.key) << c.message;
  }
}

// The handshake's answer key (the WebSocket protocol's own example), and which Host names are
// this server's.
TEST(WebRequest, HandshakeKeyAndOwnHosts) {
  EXPECT_EQ(web::acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  struct Case {
    const char* host;
    const char* own;
    bool ok;
  } cases[] = {
      {"127.0.0.1:8470", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"localhost:9000", "127.0.0.1", true},
      {"LocalHost:9000", "127.0.0.1", true},
      {"192.168.1.5:8470", "0.0.0.0", true},
      {"[::1]:8470", "[::1]", true},
      {"[::1]", "127.0.0.1", true},
      {"labpc.local:8470", "labpc.local", true},
      {"LABPC.local:8470", "labpc.local", true},
      {"attacker.example:8470", "127.0.0.1", false},
      {"localhost.attacker.example:8470", "127.0.0.1", false},
      {"127.0.0.1.attacker.example", "127.0.0.1", false},
      {"[::1", "127.0.0.1", false},
      {"[::1]x", "127.0.0.1", false},
      {"[evil]:1", "127.0.0.1", false},
      {"127.0.0.1:", "127.0.0.1", false},
      {"127.0.0.1:80x", "127.0.0.1", false},
      {"", "127.0.0.1", false},
      {":8470", "127.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(web::ownHost(c.host, c.own), c.ok) << c.host;
}

TEST(WebRequest, RequestHeads) {
  auto r = web::parseRequest("GET /screen?t=x HTTP/1.1\r\nHost: a:1\r\nX-Thing:  v  \r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->target, "/screen?t=x");
  EXPECT_EQ(r->version, "HTTP/1.1");
  // Headers are looked up in lower case however they were sent, and the spaces around a value are
  // gone.
  EXPECT_EQ(r->header("host"), "a:1");
  EXPECT_EQ(r->header("x-thing"), "v");
  EXPECT_FALSE(r->header("origin"));
  for (const char* bad :
       {"", "GET /", "GET / HTTP/1.1 x", "GET / FTP/1", "GET / HTTP/1.1\r\nnocolon",
        "GET / HTTP/1.1\r\n: empty", "GET / HTTP/1.1\r\nBad Name: x"})
    EXPECT_FALSE(web::parseRequest(bad)) << bad;
  // Zero means that the blank line ending the head has not arrived yet.
  EXPECT_EQ(web::headEnd("GET / HTTP/1.1\r\n"), 0u);
  // The end lies just past the blank line: 14 characters of request line and 4 of line ends make
  // 18, and "xy" stays outside the head.
  EXPECT_EQ(web::headEnd("GET / HTTP/1.1\r\n\r\nxy"), 18u);
}

TEST(WebAddress, VorlixWebValues) {
  struct Case {
    const char* value;
    const char* host;
    int port;
  } good[] = {
      {"", "127.0.0.1", 8470},
      {"127.0.0.1:0", "127.0.0.1", 0},
      {"0.0.0.0:8080", "0.0.0.0", 8080},
      {"[::1]:8470", "::1", 8470},
      {"localhost:65535", "localhost", 65535},
  };
  // Brackets keep an IPv6 host's colons apart from the port's and are dropped from the result:
  // "[::1]:8470" gives "::1".
  for (const Case& c : good) {
    const web::Address a = web::parseAddress(c.value);
    EXPECT_EQ(a.host, c.host) << c.value;
    EXPECT_EQ(a.port, c.port) << c.value;
  }
  // 65535 is the highest port taken, so 65536 fails, and an IPv6 host without brackets is refused
  // too.
  for (const char* bad : {"8470", ":8470", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:http",
                          "::1:8470", "[::1]8470:", "[]:1", "host:123456", "host:-1"}) {
    // Caught by hand because the text is checked as well as the type; an exception of another type
    // would leave the loop and fail the test.
    try {
      web::parseAddress(bad);
      // Reached only if parseAddress returned. The failure is not fatal, so the remaining values
      // are still tried.
      ADD_FAILURE() << bad << " was taken";
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()), "bad VORLIX_WEB value '" + std::string(bad) +
                                           "': use HOST:PORT, such as 127.0.0.1:8470 (port 0 "
                                           "takes a free one)");
    }
  }
}

}  // namespace
}  // namespace vx::test
