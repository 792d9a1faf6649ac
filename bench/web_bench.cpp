// What the web screen sends and how fast it answers, with the real server:
//  - the bytes per second that one viewer is sent while the board draws lines all over the
//    graphics screen, and while the graphics demo runs on the board simulator, beside the
//    bytes of the whole picture for every picture sent (what a screen that sent no changes
//    only would cost) and the demo's PNG snapshot;
//  - the time from a key pressed in the page (headless Chromium) to its echo on the canvas
//    (and from a key sent by a viewer of the bench's own to the picture of its echo), beside
//    the time from a key pressed in a blank page to its echo by a plain WebSocket echo
//    server, in the same browser and the same run; the keys come 50 ms apart.
//
//   web_bench [seconds]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/web/web_request.h"
#include "tests/support/browser.h"

// The tests' driver of the browser, built into this program.
#include "tests/support/browser.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Server {
  pid_t pid = -1;
  int link = -1, out = -1, err = -1;
  std::string url, output;
  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    for (int fd : {link, out, err})
      if (fd >= 0) ::close(fd);
  }
};

// The server with the web screen on a free port; with a link of its own (fd:3, the bench
// plays the board) unless env names another.
bool start(Server& s, std::vector<std::string> env, const std::vector<std::string>& args = {}) {
  std::fflush(stdout);
  int sv[2], out[2], err[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0)
    return false;
  env.push_back("VORLIX_SCREEN=web");
  env.push_back("VORLIX_WEB=127.0.0.1:0");
  s.pid = ::fork();
  if (s.pid == 0) {
    ::dup2(sv[1], 3);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::setenv("VORLIX_LINK", "fd:3", 1);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(VORLIX_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VORLIX_BIN, argv.data());
    ::_exit(127);
  }
  ::close(sv[1]);
  ::close(out[1]);
  ::close(err[1]);
  s.link = sv[0];
  s.out = out[0];
  s.err = err[0];
  std::string errors;
  pollfd p{s.err, POLLIN, 0};
  while (errors.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    char buf[512];
    ssize_t n = ::read(s.err, buf, sizeof buf);
    if (n <= 0) break;
    errors.append(buf, static_cast<size_t>(n));
  }
  size_t at = errors.find("screen: ");
  if (at == std::string::npos) return false;
  s.url = errors.substr(at + 8, errors.find('\n', at) - at - 8);
  return true;
}

// Reads standard output until the text shows (or 20 s pass).
bool waitFor(Server& s, const std::string& text) {
  pollfd p{s.out, POLLIN, 0};
  while (s.output.find(text) == std::string::npos && ::poll(&p, 1, 20000) > 0) {
    char buf[4096];
    ssize_t n = ::read(s.out, buf, sizeof buf);
    if (n <= 0) return false;
    s.output.append(buf, static_cast<size_t>(n));
  }
  return s.output.find(text) != std::string::npos;
}

std::string hostOf(const std::string& url) { return url.substr(7, url.find('/', 7) - 7); }
std::string tokenOf(const std::string& url) { return url.substr(url.find('#') + 1); }
int portOf(const std::string& url) {
  const std::string host = hostOf(url);
  return std::atoi(host.substr(host.rfind(':') + 1).c_str());
}

void sendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A viewer on a raw socket that reads everything, counting the bytes and the messages.
struct Viewer {
  int fd = -1;
  unsigned long long bytes = 0, messages = 0;
  std::string pending;
  Clock::time_point last = Clock::now();

  explicit Viewer(const std::string& url) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(portOf(url)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string host = hostOf(url);
    sendAll(fd, "GET /screen?t=" + tokenOf(url) + " HTTP/1.1\r\nHost: " + host +
                    "\r\nOrigin: http://" + host +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      char c;
      if (::recv(fd, &c, 1, 0) != 1) return;
      head += c;
    }
  }
  ~Viewer() { ::close(fd); }
  // A key as the page sends it: a masked text frame (the mask is zero).
  void key(const std::string& name) {
    const std::string text = "0 " + name;
    std::string frame = {
        static_cast<char>(0x81), static_cast<char>(0x80 | text.size()), 0, 0, 0, 0};
    sendAll(fd, frame + text);
  }
  // Reads what comes for up to ms; counts whole messages by their headers.
  void read(int ms) {
    pollfd p{fd, POLLIN, 0};
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    do {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (::poll(&p, 1, std::max(left, 0)) <= 0) break;
      char buf[65536];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      bytes += static_cast<unsigned long long>(n);
      pending.append(buf, static_cast<size_t>(n));
      last = Clock::now();
      for (;;) {
        if (pending.size() < 2) break;
        uint64_t length = static_cast<uint8_t>(pending[1]) & 0x7F;
        size_t at = 2;
        if (length >= 126) {
          const size_t k = length == 126 ? 2 : 8;
          if (pending.size() < at + k) break;
          length = 0;
          for (size_t i = 0; i < k; ++i)
            length = length << 8 | static_cast<uint8_t>(pending[at + i]);
          at += k;
        }
        if (pending.size() < at + length) break;
        pending.erase(0, at + length);
        ++messages;
      }
    } while (Clock::now() < end);
  }
  // Reads until nothing has come for quietMs.
  void readUntilQuiet(int quietMs) {
    for (;;) {
      const unsigned long long before = bytes;
      read(quietMs);
      if (bytes == before) return;
    }
  }
};

std::string word(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
          static_cast<char>(u >> 24)};
}

bool receive(int fd, size_t n) {
  pollfd p{fd, POLLIN, 0};
  size_t got = 0;
  while (got<n&& ::poll(&p, 1, 10000)> 0) {
    char buf[64];
    ssize_t r = ::read(fd, buf, std::min(n - got, sizeof buf));
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return got == n;
}

constexpr double kWholePicture = 640.0 * 480;  // bytes of one 640 x 480 picture of indexes

void drawingRow(int seconds) {
  Server s;
  if (!start(s, {}) || !waitFor(s, "Re-connecting")) {
    std::printf("board drawing lines: the server did not start\n");
    return;
  }
  Viewer v(s.url);
  v.readUntilQuiet(200);
  const unsigned long long startBytes = v.bytes, startMessages = v.messages;
  sendAll(s.link, std::string{'\xff', 3, 1});  // initialise graphics
  receive(s.link, 12);
  const auto t0 = Clock::now();
  long lines = 0;
  while (secondsSince(t0) < seconds) {
    std::string batch;
    for (int i = 0; i < 40; ++i, ++lines) {
      batch += std::string{'\xff', 3, 7};  // a line: colour, y2, x2, y1, x1
      for (int32_t w :
           {static_cast<int32_t>(lines % 15 + 1), static_cast<int32_t>(479 - lines % 480), 639,
            static_cast<int32_t>(lines % 480), 0})
        batch += word(w);
    }
    batch += std::string{'\xff', 3, 11} + word(3);  // the palette block: a reply
    sendAll(s.link, batch);
    v.read(0);
    receive(s.link, 3);
    v.read(0);
  }
  const double took = secondsSince(t0);
  v.readUntilQuiet(300);
  const double bytes = static_cast<double>(v.bytes - startBytes);
  const double pictures = static_cast<double>(v.messages - startMessages);
  std::printf("board drawing lines for %.1f s (%.0f lines/s):\n", took, lines / took);
  std::printf("  sent to a viewer         %10.0f bytes/s  %6.1f pictures/s\n", bytes / took,
              pictures / took);
  std::printf("  whole picture each time  %10.0f bytes/s  (changes only: %.1f%% of it)\n",
              pictures * kWholePicture / took, 100.0 * bytes / (pictures * kWholePicture));
}

void demoRow() {
  Server s;
  const std::string demo = std::string(VORLIX_SOURCE_DIR) + "/demo";
  const std::string shot = "/tmp/web_bench_demo_" + std::to_string(::getpid()) + ".png";
  if (!start(s, {"VORLIX_LINK=exec:" + std::string(VORLIX_BOARD_BIN), "VORLIX_SNAPSHOT=" + shot},
             {"-d", demo, "-r", "-i"}) ||
      !waitFor(s, "graphics demo.\r\n ok")) {
    std::printf("graphics demo: the server did not start\n");
    return;
  }
  Viewer v(s.url);
  v.readUntilQuiet(300);
  const unsigned long long startBytes = v.bytes, startMessages = v.messages;
  const auto t0 = Clock::now();
  for (const char* k :
       {"I", "N", "C", "L", "U", "D", "E", " ", "G", "D", "E", "M", "O", ".", "F", "Enter"})
    v.key(k);
  waitFor(s, "return to text.");
  v.readUntilQuiet(300);
  const double took = std::chrono::duration<double>(v.last - t0).count();
  const double bytes = static_cast<double>(v.bytes - startBytes);
  const double pictures = static_cast<double>(v.messages - startMessages);
  v.key(" ");
  waitFor(s, "return to text. ok");
  for (const char* k : {"B", "Y", "E", "Enter"}) v.key(k);
  int status = 0;
  ::waitpid(s.pid, &status, 0);
  s.pid = -1;
  struct stat st {};
  const bool haveShot = ::stat(shot.c_str(), &st) == 0;
  ::unlink(shot.c_str());
  std::printf("graphics demo on the simulator (keys to its last picture %.3f s):\n", took);
  std::printf("  sent to a viewer         %10.0f bytes in %.0f pictures, %.0f bytes/s\n", bytes,
              pictures, bytes / took);
  std::printf("  whole picture each time  %10.0f bytes\n", pictures * kWholePicture);
  if (haveShot)
    std::printf("  its PNG snapshot         %10lld bytes\n", static_cast<long long>(st.st_size));
}

// A plain WebSocket echo server: the least a key's round trip through a WebSocket costs.
struct EchoServer {
  int listener = -1, port = 0;
  std::thread thread;
  EchoServer() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(listener, 1);
    thread = std::thread([this] { serve(); });
  }
  ~EchoServer() {
    ::shutdown(listener, SHUT_RDWR);
    thread.join();
    ::close(listener);
  }
  // Serves a blank page (so that the browser's page is of the same loopback origin) and then
  // echoes the WebSocket of that page.
  void serve() {
    for (;;) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &on, sizeof on);
      std::string in;
      char buf[4096];
      while (in.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      const size_t k = in.find("Sec-WebSocket-Key: ");
      if (k == std::string::npos) {
        sendAll(fd,
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 15\r\n"
                "Connection: close\r\n\r\n<!doctype html>");
        ::close(fd);
        continue;
      }
      const std::string key = in.substr(k + 19, in.find("\r\n", k) - k - 19);
      in.erase(0, in.find("\r\n\r\n") + 4);
      sendAll(fd,
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
              "Upgrade\r\nSec-WebSocket-Accept: " +
                  vx::web::acceptKey(key) + "\r\n\r\n");
      echo(fd, in);
      ::close(fd);
    }
  }
  // Short masked frames of the browser, echoed unmasked, until it closes.
  static void echo(int fd, std::string in) {
    char buf[4096];
    for (;;) {
      while (in.size() >= 2 && in.size() >= 6u + (static_cast<uint8_t>(in[1]) & 0x7F)) {
        const size_t length = static_cast<uint8_t>(in[1]) & 0x7F;
        std::string payload = in.substr(6, length);
        for (size_t i = 0; i < length; ++i)
          payload[i] = static_cast<char>(payload[i] ^ in[2 + i % 4]);
        const uint8_t opcode = static_cast<uint8_t>(in[0]) & 0x0F;
        in.erase(0, 6 + length);
        if (opcode == 8) return;
        sendAll(fd, std::string{static_cast<char>(0x81), static_cast<char>(length)} + payload);
      }
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
  }
};

std::vector<double> msOf(const std::string& answer) {
  std::vector<double> out;
  size_t at = answer.find('[');
  while (at != std::string::npos && at + 1 < answer.size()) {
    char* end = nullptr;
    const double v = std::strtod(answer.c_str() + at + 1, &end);
    if (end == answer.c_str() + at + 1) break;
    out.push_back(v);
    at = static_cast<size_t>(end - answer.c_str());
    if (answer[at] != ',') break;
  }
  std::sort(out.begin(), out.end());
  return out;
}

void latencyRows(int presses) {
  vx::test::Browser b;
  if (!b.missing().empty()) {
    std::printf("key to echo: no browser (%s)\n", b.missing().c_str());
    return;
  }
  Server s;
  const std::string demo = std::string(VORLIX_SOURCE_DIR) + "/demo";
  if (!start(s, {"VORLIX_LINK=exec:" + std::string(VORLIX_BOARD_BIN)}, {"-d", demo, "-r", "-i"}) ||
      !waitFor(s, "graphics demo.\r\n ok")) {
    std::printf("key to echo: the server did not start\n");
    return;
  }
  // The same keys from a viewer of the bench's own, without a browser: the server's and the
  // board's part of the time.
  std::vector<double> raw;
  {
    Viewer v(s.url);
    v.readUntilQuiet(200);
    for (int i = 0; i < presses; ++i) {
      v.read(50);  // keys 50 ms apart, as the browser's
      const unsigned long long before = v.messages;
      const auto t0 = Clock::now();
      v.key("x");
      while (v.messages == before && secondsSince(t0) < 5) v.read(5);
      raw.push_back(secondsSince(t0) * 1000);
    }
    v.key("Enter");
    v.readUntilQuiet(200);
    std::sort(raw.begin(), raw.end());
  }
  b.command("open " + s.url);
  const std::vector<double> page = msOf(b.command("echo " + std::to_string(presses), 120000));
  b.command("press Enter");
  EchoServer echo;
  const std::string peerAnswer =
      b.command("echopeer " + std::to_string(echo.port) + " " + std::to_string(presses), 120000);
  const std::vector<double> peer = msOf(peerAnswer);
  if (peer.empty()) std::printf("  the echo peer: %s\n", peerAnswer.c_str());
  b.command("type BYE");
  b.command("press Enter");
  auto row = [](const char* what, const std::vector<double>& ms) {
    if (ms.empty()) return std::printf("  %-34s no figures\n", what), void();
    std::printf("  %-34s median %6.2f ms  90%% %6.2f ms  (%zu keys)\n", what, ms[ms.size() / 2],
                ms[ms.size() * 9 / 10], ms.size());
  };
  std::printf("key pressed in headless Chromium to its echo:\n");
  row("on the canvas (board simulator)", page);
  row("to a raw viewer, without the browser", raw);
  row("by a plain WebSocket echo", peer);
  if (!page.empty() && !peer.empty())
    std::printf("  ratio of the medians               %.2f\n",
                page[page.size() / 2] / peer[peer.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  ::signal(SIGPIPE, SIG_IGN);
  drawingRow(seconds);
  demoRow();
  latencyRows(40);
  return 0;
}
