// VORLIX_SCREEN=web through the real binary and a real browser (Debian's Chromium, headless,
// driven by tests/browser/driver.mjs): the page's canvas shows what the snapshot and the
// window's text mode show, pixel for pixel, keys typed in the page reach the board, and the
// server refuses what does not come from its own page. Without a browser the browser tests
// are skipped, and fail under CI (CI=true).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/protocol.h"
#include "graphics/png_image.h"
#include "graphics/text_mode.h"
#include "platform/video/dac.h"
#include "platform/web/web_page_model.h"
#include "platform/web/web_picture.h"
#include "support/browser.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

const std::string kDemo = std::string(VORLIX_SOURCE_DIR) + "/demo";
constexpr int kStartMs = 20000;

std::vector<std::pair<std::string, std::string>> webEnv() {
  return {{"VORLIX_SCREEN", "web"}, {"VORLIX_WEB", "127.0.0.1:0"}};
}

// The address that the server's line on standard error gives.
std::string urlOf(ServerProcess& s) {
  if (!s.waitForErrors("/#", kStartMs)) return {};
  const std::string& e = s.errors();
  size_t at = e.find("screen: http://");
  if (at == std::string::npos) return {};
  size_t end = e.find('\n', at);
  return e.substr(at + 8, end - at - 8);
}

// HOST:PORT and the token of an address http://HOST:PORT/#TOKEN.
std::string hostOf(const std::string& url) { return url.substr(7, url.find('/', 7) - 7); }
std::string tokenOf(const std::string& url) { return url.substr(url.find('#') + 1); }
int portOf(const std::string& url) {
  const std::string host = hostOf(url);
  return std::atoi(host.substr(host.rfind(':') + 1).c_str());
}

// Waits until two looks at the canvas, a moment apart, show the same picture of the size.
Browser::Canvas settledCanvas(Browser& b, int width, int height) {
  Browser::Canvas last;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    Browser::Canvas c = b.canvas();
    if (c.error.empty() && c.width == width && c.height == height && c.rgba == last.rgba) return c;
    last = std::move(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return last;
}

// How many pixels of the canvas differ from the RGB picture (the first few are reported).
int differences(const Browser::Canvas& c, int width, int height,
                const std::function<std::array<int, 3>(int, int)>& want) {
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(c.width, width);
  EXPECT_EQ(c.height, height);
  if (!c.error.empty() || c.width != width || c.height != height) return -1;
  int wrong = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto w = want(x, y);
      const std::array<int, 3> got = {c.at(x, y, 0), c.at(x, y, 1), c.at(x, y, 2)};
      if (got != w && ++wrong <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << got[0] << "," << got[1] << ","
                      << got[2] << ", not " << w[0] << "," << w[1] << "," << w[2];
    }
  return wrong;
}

// The graphics demo on the board simulator, typed in the page: the canvas holds the picture
// that the snapshot holds when the key typed in the page ends the demo.
TEST(WebScreen, TheGraphicsDemoOnTheCanvasIsTheSnapshot) {
  Browser b;
  VX_REQUIRE_BROWSER(b);
  TempDir dir;
  ServerOptions o;
  o.link = false;
  o.args = {"-d", kDemo, "-r", "-i"};
  o.env = webEnv();
  o.env.push_back({"VORLIX_LINK", "exec:" + std::string(VORLIX_BOARD_BIN)});
  o.env.push_back({"VORLIX_SNAPSHOT", dir.file("demo.png")});
  ServerProcess s(o);
  const std::string url = urlOf(s);
  ASSERT_NE(url, "") << s.errors();
  EXPECT_EQ(s.errors(), "screen: " + url + "\n") << "one line on standard error";
  EXPECT_EQ(tokenOf(url).size(), 32u);
  ASSERT_TRUE(s.waitForOutput("draws the graphics demo.\r\n ok", kStartMs)) << s.output();
  const std::string opened = b.command("open " + url);
  ASSERT_EQ(jsonField(opened, "open"), "true") << opened;
  EXPECT_EQ(jsonField(opened, "status"), "200");

  b.command("type INCLUDE GDEMO.F");
  b.command("press Enter");
  ASSERT_TRUE(s.waitForOutput("Press a key to return to text.", kStartMs)) << s.output();
  const Browser::Canvas shown = settledCanvas(b, 640, 480);
  EXPECT_EQ(shown.zoom, 1);
  b.command("press Space");
  ASSERT_TRUE(s.waitForOutput("return to text. ok", kStartMs)) << s.output();
  b.command("type BYE");
  b.command("press Enter");
  EXPECT_EQ(s.waitExit(), 0);

  const RgbImage shot = readPng(dir.file("demo.png"));
  ASSERT_EQ(shot.error, "");
  EXPECT_EQ(
      differences(shown, shot.width, shot.height, [&](int x, int y) { return shot.at(x, y); }), 0);
}

// The text mode with colours, code page 437 glyphs and the cursor, as the window's text mode
// draws it; then keys typed in the page, F10's own hotkeys among them, reach read key.
TEST(WebScreen, TheTextModeIsTheWindowsAndKeysReachTheBoard) {
  Browser b;
  VX_REQUIRE_BROWSER(b);
  ServerProcess s({.env = webEnv()});
  const std::string url = urlOf(s);
  ASSERT_NE(url, "") << s.errors();
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n", kStartMs));
  auto term = [&](int function, std::initializer_list<int32_t> ws) {
    s.request(service::kTerm, function);
    for (int32_t w : ws) s.sendWord(w);
  };
  s.send({0x0C});                            // a clear screen
  term(term::kSetAttributes, {0x02, 1, 3});  // bright, "red" background, "yellow" foreground
  term(term::kSetCursorPosition, {5, 10});
  s.send({'A', 0xB0, 0xDB, 0x03, 0xE4});     // A, a shade, a block, a heart, a sigma
  term(term::kSetAttributes, {0x00, 4, 6});  // "cyan" on "blue"
  term(term::kSetCursorPosition, {24, 70});
  s.send({'z', 0x82});
  term(term::kSetAttributes, {0x20, -1, -1});  // back to normal
  term(term::kSetCursorPosition, {12, 40});
  term(term::kCursorShape, {2});  // a block
  term(term::kAnswerOne, {});
  ASSERT_EQ(s.receiveWord(), 1);

  TextMode expected(80, 25);
  const uint8_t first[] = {'A', 0xB0, 0xDB, 0x03, 0xE4};
  for (int i = 0; i < 5; ++i) expected.put(10 + i, 5, first[i], 0x4E);
  expected.put(70, 24, 'z', 0x13);
  expected.put(71, 24, 0x82, 0x13);
  expected.setCursor(12, 40);
  expected.setCursorShape(0, 15);
  expected.update(0);
  const Frame& frame = expected.frame();
  const web::Colours colours = web::coloursOf(frame, Dac());

  const std::string opened = b.command("open " + url);
  ASSERT_EQ(jsonField(opened, "open"), "true") << opened;
  const Browser::Canvas shown = settledCanvas(b, 640, 400);
  EXPECT_EQ(differences(shown, 640, 400,
                        [&](int x, int y) {
                          const size_t c = frame.at(x, y) * 3u;
                          return std::array<int, 3>{colours[c], colours[c + 1], colours[c + 2]};
                        }),
            0);

  // A larger browser window shows it at the largest whole zoom that fits.
  const std::string larger = b.command("viewport 1400 1000");
  EXPECT_EQ(jsonField(larger, "zoom"), "2") << larger;
  EXPECT_EQ(jsonField(larger, "width"), "1280") << larger;
  EXPECT_EQ(jsonField(larger, "height"), "800") << larger;

  // What changes later comes as changes only: new text elsewhere, and the cursor moved.
  term(term::kSetAttributes, {0x02, 2, 7});  // bright white on "green"
  term(term::kSetCursorPosition, {0, 78});
  s.send({'H', 'i'});
  term(term::kSetAttributes, {0x20, -1, -1});
  term(term::kSetCursorPosition, {20, 3});
  term(term::kAnswerOne, {});
  ASSERT_EQ(s.receiveWord(), 1);
  expected.put(78, 0, 'H', 0x2F);
  expected.put(79, 0, 'i', 0x2F);
  expected.setCursor(20, 3);
  expected.update(0);
  const Browser::Canvas changed = settledCanvas(b, 640, 400);
  EXPECT_GT(changed.frames, shown.frames);
  EXPECT_EQ(differences(changed, 640, 400,
                        [&](int x, int y) {
                          const size_t c = frame.at(x, y) * 3u;
                          return std::array<int, 3>{colours[c], colours[c + 1], colours[c + 2]};
                        }),
            0);

  // Keys: a letter, a function key, Enter, a cursor key, Ctrl and Alt with a letter, a
  // character of code page 437, Shift+F1, and F10 twice (the board gets one F10).
  b.command("press a");
  b.command("press F1");
  b.command("press Enter");
  b.command("press ArrowUp");
  b.command("down Control");
  b.command("press a");
  b.command("up Control");
  b.command("down Alt");
  b.command("press x");
  b.command("up Alt");
  b.command("char \xC3\xA9");  // é
  b.command("down Shift");
  b.command("press F1");
  b.command("up Shift");
  b.command("press F10");
  b.command("press F10");
  for (int want : {97, 0, 0x3B, 13, 0, 0x48, 1, 0, 0x2D, 0x82, 0, 0x54, 0, 0x44}) {
    term(term::kReadKey, {});
    EXPECT_EQ(s.receiveWord(), want);
  }
  // F10 S, the stop hotkey, typed in the page ends the server.
  b.command("press F10");
  b.command("type S");
  EXPECT_NE(s.waitExit(), -1);
}

// The page is the whole screen: Ctrl+C typed there is the break, as at the terminal.
TEST(WebScreen, CtrlCInThePageIsTheBreak) {
  Browser b;
  VX_REQUIRE_BROWSER(b);
  ServerProcess s({.env = webEnv()});
  const std::string url = urlOf(s);
  ASSERT_NE(url, "") << s.errors();
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n", kStartMs));
  ASSERT_EQ(jsonField(b.command("open " + url), "open"), "true");
  b.command("down Control");
  b.command("press c");
  b.command("up Control");
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_NE(s.output().find("Break pressed..."), std::string::npos) << s.output();
}

// Talks HTTP to the server as a client of its own would: the answer's status line.
std::string statusOf(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "no connection";
  }
  [[maybe_unused]] ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  pollfd p{fd, POLLIN, 0};
  while (answer.find("\r\n") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
    char buf[512];
    ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got <= 0) break;
    answer.append(buf, static_cast<size_t>(got));
  }
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

// Only the page and the viewers of the page that show the token are served; a page of
// another site (its Origin), a name of another site that leads here (its Host: DNS
// rebinding) and a wrong token are refused before any WebSocket opens. The browser too is
// refused with a wrong token.
TEST(WebScreen, OnlyThePageAndItsOwnViewersAreServed) {
  ServerProcess s({.env = webEnv()});
  const std::string url = urlOf(s);
  ASSERT_NE(url, "") << s.errors();
  const std::string host = hostOf(url), token = tokenOf(url);
  const int port = portOf(url);
  auto upgrade = [&](const std::string& path, const std::string& hostHeader,
                     const std::string& origin) {
    return "GET " + path + " HTTP/1.1\r\nHost: " + hostHeader +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n";
  };
  const std::string good = "/screen?t=" + token;
  const std::string local = "localhost:" + std::to_string(port);
  struct Case {
    const char* what;
    std::string request, status;
  } cases[] = {
      {"the page", "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n", "HTTP/1.1 200 OK"},
      {"the page by its name", "GET / HTTP/1.1\r\nHost: " + local + "\r\n\r\n", "HTTP/1.1 200 OK"},
      {"a viewer", upgrade(good, host, "http://" + host), "HTTP/1.1 101 Switching Protocols"},
      {"a viewer through a forwarded port",
       upgrade(good, "localhost:9999", "http://localhost:9999"),
       "HTTP/1.1 101 Switching Protocols"},
      {"a wrong token", upgrade("/screen?t=" + std::string(32, '0'), host, "http://" + host),
       "HTTP/1.1 403 Forbidden"},
      {"no token", upgrade("/screen", host, "http://" + host), "HTTP/1.1 404 Not Found"},
      {"a foreign Origin", upgrade(good, host, "http://example.com"), "HTTP/1.1 403 Forbidden"},
      {"another port's Origin", upgrade(good, host, "http://127.0.0.1:1"),
       "HTTP/1.1 403 Forbidden"},
      {"no Origin", upgrade(good, host, ""), "HTTP/1.1 403 Forbidden"},
      {"a foreign name (DNS rebinding)",
       upgrade(good, "attacker.example:" + std::to_string(port),
               "http://attacker.example:" + std::to_string(port)),
       "HTTP/1.1 421 Misdirected Request"},
      {"the page by a foreign name",
       "GET / HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port) + "\r\n\r\n",
       "HTTP/1.1 421 Misdirected Request"},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"another file", "GET /favicon.ico HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
       "HTTP/1.1 404 Not Found"},
      {"a POST", "POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
      {"not HTTP", "hello\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"an endless head", "GET / HTTP/1.1\r\nX: " + std::string(10000, 'x'),
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const Case& c : cases) EXPECT_EQ(statusOf(port, c.request), c.status) << c.what;

  Browser b;
  if (b.missing().empty()) {
    const std::string refused = b.command("open " + url.substr(0, url.find('#') + 1) + "wrong");
    EXPECT_EQ(jsonField(refused, "open"), "false") << refused;
    EXPECT_EQ(jsonField(refused, "closed"), "true") << refused;
  } else if (underCi()) {
    ADD_FAILURE() << "no browser: " << b.missing();
  }
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// A viewer of its own: the WebSocket handshake on a raw socket, then the server's frames
// read (or not) as the test says.
class RawViewer {
 public:
  RawViewer(int port, const std::string& host, const std::string& token, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string request = "GET /screen?t=" + token + " HTTP/1.1\r\nHost: " + host +
                                "\r\nOrigin: http://" + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    [[maybe_unused]] ssize_t n = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    while (in_.find("\r\n\r\n") == std::string::npos && read(5000)) {
    }
    const size_t end = in_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    status_ = in_.substr(0, in_.find("\r\n"));
    in_.erase(0, end + 4);
  }
  ~RawViewer() { ::close(fd_); }
  const std::string& status() const { return status_; }
  // Bytes that wait in the socket, unread.
  int unread() const {
    int n = 0;
    ::ioctl(fd_, FIONREAD, &n);
    return n;
  }
  // Reads and applies the server's pictures until none has come for quietMs.
  void readUntilQuiet(WebPageModel& page, int quietMs) {
    while (read(quietMs)) {
      for (;;) {
        std::string payload;
        if (!nextMessage(payload)) break;
        page.apply(payload);
      }
    }
  }

 private:
  bool read(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, static_cast<size_t>(n));
    return true;
  }
  // One whole binary message of the server (unmasked, unfragmented), taken from the input.
  bool nextMessage(std::string& payload) {
    if (in_.size() < 2) return false;
    uint64_t length = static_cast<uint8_t>(in_[1]) & 0x7F;
    size_t at = 2;
    if (length == 126 || length == 127) {
      const size_t bytes = length == 126 ? 2 : 8;
      if (in_.size() < at + bytes) return false;
      length = 0;
      for (size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<uint8_t>(in_[at + i]);
      at += bytes;
    }
    if (in_.size() < at + length) return false;
    EXPECT_EQ(static_cast<uint8_t>(in_[0]), 0x82) << "a whole binary message";
    payload = in_.substr(at, length);
    in_.erase(0, at + length);
    return true;
  }

  int fd_ = -1;
  std::string in_, status_;
};

// A viewer that stops reading does not hold the board up: while the board draws, it misses
// pictures (the server queues nothing for it behind the one it has not taken), the others
// are served meanwhile, and once it reads again it catches up with the screen as it is.
TEST(WebScreen, AViewerThatStopsReadingDoesNotHoldTheBoardUp) {
  TempDir dir;
  ServerProcess s({.env = {{"VORLIX_SCREEN", "web"},
                           {"VORLIX_WEB", "127.0.0.1:0"},
                           {"VORLIX_SNAPSHOT", dir.file("shot.png")}}});
  const std::string url = urlOf(s);
  ASSERT_NE(url, "") << s.errors();
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n", kStartMs));
  RawViewer stuck(portOf(url), hostOf(url), tokenOf(url), 4096);
  ASSERT_EQ(stuck.status(), "HTTP/1.1 101 Switching Protocols");
  RawViewer reader(portOf(url), hostOf(url), tokenOf(url), 0);
  ASSERT_EQ(reader.status(), "HTTP/1.1 101 Switching Protocols");
  WebPageModel readerPage;

  s.request(service::kUser, user::kInitialiseGraphics);
  ASSERT_EQ(s.receiveWord(), 639);
  s.receiveWord();
  s.receiveWord();
  // Lines all over the screen in changing colours, for a few seconds: every picture is new.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int batches = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 40; ++i) {
      const int k = batches * 40 + i;
      s.request(service::kUser, user::kDrawLine);  // colour, y2, x2, y1, x1
      for (int32_t w : {k % 15 + 1, 479 - k % 480, 639, k % 480, 0}) s.sendWord(w);
    }
    s.request(service::kUser, user::kGetPaletteBlock);
    s.sendWord(3);
    ASSERT_EQ(s.receive(3).size(), 3u) << "the board was held up";
    reader.readUntilQuiet(readerPage, 0);
    ++batches;
  }
  EXPECT_GT(stuck.unread(), 0) << "the stuck viewer was sent pictures";
  // The reader has the screen as it is; the stuck one catches up once it reads.
  WebPageModel stuckPage;
  reader.readUntilQuiet(readerPage, 500);
  stuck.readUntilQuiet(stuckPage, 500);
  // It missed pictures rather than have them queued: it got what its buffers held when it
  // stopped, and one to catch up.
  EXPECT_LT(stuckPage.messages, readerPage.messages / 2)
      << "the stuck viewer got " << stuckPage.messages << " pictures, the reader "
      << readerPage.messages;
  s.request(service::kUser, user::kCloseGraphics);
  s.request(service::kUser, user::kGetPaletteBlock);
  s.sendWord(3);
  ASSERT_EQ(s.receive(3).size(), 3u);
  const RgbImage shot = readPng(dir.file("shot.png"));
  ASSERT_EQ(shot.error, "");
  for (const WebPageModel* page : {&readerPage, &stuckPage}) {
    ASSERT_EQ(page->width, 640);
    ASSERT_EQ(page->height, 480);
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        const size_t c = page->pixels[static_cast<size_t>(y) * 640 + x] * 3u;
        const RgbImage::Pixel got = {page->colours[c], page->colours[c + 1], page->colours[c + 2]};
        if (got != shot.at(x, y)) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << (page == &stuckPage ? "the stuck viewer" : "the reader");
  }
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// Connections that the server has no descriptor for wait in the kernel: the server sleeps
// meanwhile instead of looking at them again and again, and serves them once descriptors are
// free again.
TEST(WebScreen, ConnectionsBeyondTheDescriptorsWaitWhileTheServerSleeps) {
  ServerProcess s({.env = webEnv(), .maxOpenFiles = 16});
  const std::string url = urlOf(s);
  ASSERT_NE(url, "") << s.errors();
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  std::vector<int> idle;
  const int before = static_cast<int>(
      std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(s.pid()) + "/fd"),
                    std::filesystem::directory_iterator()));
  // More than the descriptors left, fewer than they and the listening socket's backlog.
  for (int i = 0; i < 16 - before + 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(portOf(url)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(s.waitUntilAsleep("poll")) << "the server sleeps";
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(statusOf(portOf(url), "GET / HTTP/1.1\r\nHost: " + hostOf(url) + "\r\n\r\n"),
            "HTTP/1.1 200 OK");
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// An address that cannot be listened at ends the server with an error that says so.
TEST(WebScreen, AnAddressThatCannotBeHadIsAnError) {
  int port = 0;
  const int taken = listenOnLoopback(port);
  const std::string inUse = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string value, error;
  } cases[] = {
      {"8470",
       "error: bad VORLIX_WEB value '8470': use HOST:PORT, such as 127.0.0.1:8470 (port 0 "
       "takes a free one)\n"},
      {inUse, "VORLIX_WEB=" + inUse + ": cannot listen (Address already in use)"},
      {"no.such.host.invalid:0", "VORLIX_WEB=no.such.host.invalid:0: "},
  };
  for (const Case& c : cases) {
    ServerProcess s({.env = {{"VORLIX_SCREEN", "web"}, {"VORLIX_WEB", c.value}}});
    EXPECT_EQ(s.waitExit(), 1) << c.value;
    EXPECT_NE(s.errors().find(c.error), std::string::npos) << s.errors();
    EXPECT_EQ(s.errors().find("screen: "), std::string::npos) << s.errors();
  }
  ::close(taken);
}

// The sockets of a process, from its descriptors.
int socketsOf(pid_t pid) {
  int n = 0;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

// With the terminal as the screen (VORLIX_SCREEN unset) no socket is opened beside the link,
// whatever VORLIX_WEB says; with the web screen one listens.
TEST(WebScreen, WithoutTheWebScreenNoSocketIsOpened) {
  ServerProcess plain({.env = {{"VORLIX_WEB", "127.0.0.1:0"}}});
  ASSERT_TRUE(plain.waitForOutput("Re-connecting...\n"));
  plain.roundTrip();
  EXPECT_EQ(socketsOf(plain.pid()), 1) << "the link only";
  EXPECT_EQ(plain.errors(), "");
  plain.stopServer(0);
  EXPECT_EQ(plain.waitExit(), 0);

  ServerProcess web({.env = webEnv()});
  ASSERT_NE(urlOf(web), "");
  ASSERT_TRUE(web.waitForOutput("Re-connecting...\n"));
  EXPECT_EQ(socketsOf(web.pid()), 2) << "the link and the listening socket";
  web.stopServer(0);
  EXPECT_EQ(web.waitExit(), 0);
}

}  // namespace
}  // namespace vx::test
