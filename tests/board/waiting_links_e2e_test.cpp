// The real vorlix binary on the links that wait to be called (tcp-listen:, unix-listen:, pty),
// with the board simulator connecting to it or opening its pseudo-terminal as an emulator's
// serial link would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "core/protocol.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

const std::string kDemo = std::string(VORLIX_SOURCE_DIR) + "/demo";

// Where the server said it waits: what follows `prefix` on its line of standard error.
std::string announced(ServerProcess& s, const std::string& prefix) {
  if (!s.waitForErrors(prefix)) return "";
  if (!s.waitForErrors("\n")) return "";
  const std::string& e = s.errors();
  size_t at = e.find(prefix) + prefix.size();
  return e.substr(at, e.find('\n', at) - at);
}

std::unique_ptr<testchild::Child> board(const std::string& address,
                                        std::vector<std::string> options = {}) {
  std::vector<std::string> argv = {VORLIX_BOARD_BIN, "--connect", address};
  argv.insert(argv.end(), options.begin(), options.end());
  return std::make_unique<testchild::Child>(testchild::Spawn{argv});
}

struct Waiting {
  std::string link;    // the VORLIX_LINK value
  std::string prefix;  // the server's line that names where the board connects
};

std::vector<Waiting> waitingLinks(const TempDir& dir) {
  return {
      {"tcp-listen:0", "link: waiting for a board to connect on "},
      {"tcp-listen:127.0.0.1:0", "link: waiting for a board to connect on "},
      {"unix-listen:" + dir.file("link.sock"), "link: waiting for a board to connect on "},
      {"pty", "link: "},
  };
}

TEST(WaitingLinks, TheServerWaitsForTheBoardAndBootsIt) {
  TempDir dir;
  for (const Waiting& w : waitingLinks(dir)) {
    SCOPED_TRACE(w.link);
    ServerOptions o;
    o.link = false;
    o.args = {"-d", kDemo, "-r", "1", "2", "+", "."};
    o.env = {{"VORLIX_LINK", w.link}};
    o.stdinText = "BYE\r";
    ServerProcess s(o);
    const std::string where = announced(s, w.prefix);
    ASSERT_NE(where, "") << s.errors();
    if (w.link == "pty") {
      EXPECT_EQ(where.rfind("/dev/pts/", 0), 0u) << where;
    }
    auto b = board(where);
    EXPECT_EQ(s.waitExit(), 0) << s.errors();
    EXPECT_NE(s.output().find("Booting Vorlix...\nVorlix Forth on the board simulator"),
              std::string::npos)
        << s.output();
    EXPECT_NE(s.output().find("1 2 + . 3  ok\r\nBYE "), std::string::npos) << s.output();
    EXPECT_EQ(s.output().find("<timeout>"), std::string::npos) << s.output();
    // One line says where the server waits, and nothing else is said.
    EXPECT_EQ(s.errors(), w.prefix + where + "\n");
  }
}

// A board that hangs up (or closes the pseudo-terminal) is not the end: the next one that
// connects (or opens it) is served as a board that is up already (nothing boots it again).
TEST(WaitingLinks, AfterAHangUpTheNextBoardIsServed) {
  TempDir dir;
  for (const Waiting& w : waitingLinks(dir)) {
    SCOPED_TRACE(w.link);
    ServerOptions o;
    o.link = false;
    o.env = {{"VORLIX_LINK", w.link}};
    o.keepStdinOpen = true;
    ServerProcess s(o);
    const std::string where = announced(s, w.prefix);
    ASSERT_NE(where, "") << s.errors();
    {
      auto first = board(where, {"--no-boot"});
      s.type("1 2 + .\r");
      ASSERT_TRUE(s.waitForOutput("1 2 + . 3  ok")) << s.output();
      ::kill(first->pid(), SIGKILL);
      first->wait(5000);
    }
    ASSERT_TRUE(s.waitForErrors("link: the link " + where +
                                " was closed by the other side; waiting for the next board to " +
                                (w.link == "pty" ? "open it\n" : "connect\n")))
        << s.errors();
    auto second = board(where, {"--no-boot"});
    s.type("3 4 + .\r");
    ASSERT_TRUE(s.waitForOutput("3 4 + . 7  ok")) << s.output();
    s.type("BYE\r");
    EXPECT_EQ(s.waitExit(), 0) << s.errors();
    EXPECT_EQ(s.output().find("<timeout>"), std::string::npos) << s.output();
  }
}

// A peer on the loopback port that the server's line names: a connected socket, or -1.
int connectTo(const std::string& where) {
  const std::string port = where.substr(where.rfind(':') + 1);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Whether the peer has read every byte sent on the socket, waiting up to 5 s.
bool taken(int fd) {
  for (int i = 0; i < 500; ++i) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0) return true;
    ::usleep(10000);
  }
  return false;
}

void sendAll(int fd, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// A peer that hangs up in the middle of a request: the request times out on its own before
// the next peer is taken, so that none of the newcomer's bytes finish the request of the one
// that went.
TEST(WaitingLinks, ARequestCutByAHangUpIsNotFinishedByTheNextPeer) {
  ServerOptions o;
  o.link = false;
  o.env = {{"VORLIX_LINK", "tcp-listen:0"}};
  ServerProcess s(o);
  const std::string where = announced(s, "link: waiting for a board to connect on ");
  ASSERT_NE(where, "") << s.errors();
  int first = connectTo(where);
  ASSERT_GE(first, 0);
  // Open, with a name of 10 bytes of which 3 come.
  sendAll(first, {0xFF, service::kExe, exe::kOpenFile, 10, 0, 0, 0, 'a', 'b', 'c'});
  ASSERT_TRUE(taken(first));
  // The server now waits for the rest of the name, and finds the hang-up there (had it found
  // it before it waited, the request would end at once).
  ::usleep(300 * 1000);
  ::close(first);
  int second = connectTo(where);  // at once: the listening socket holds it meanwhile
  ASSERT_GE(second, 0);
  std::vector<uint8_t> bytes = {'h', 'e', 'l', 'l', 'o', '\n', 0xFF, service::kStopServer, 7};
  sendAll(second, bytes);
  EXPECT_EQ(s.waitExit(), 7) << s.errors();
  ::close(second);
  EXPECT_NE(s.output().find("hello\n"), std::string::npos) << s.output() << s.errors();
}

// What the server sent that a board did not read before it closed the pseudo-terminal does
// not wait in the device for the next that opens it.
TEST(WaitingLinks, ThePseudoTerminalDropsWhatTheLastBoardLeftUnread) {
  ServerOptions o;
  o.link = false;
  o.env = {{"VORLIX_LINK", "pty"}};
  ServerProcess s(o);
  const std::string device = announced(s, "link: ");
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << s.errors();
  int first = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_EQ(::write(first, "\xFF\x01\x09", 3), 3);  // get time: three words come back
  pollfd p{first, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  ::close(first);  // unread
  ASSERT_TRUE(s.waitForErrors("waiting for the next board to open it\n")) << s.errors();
  int second = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  ASSERT_GE(second, 0);
  uint8_t stale[16];
  EXPECT_EQ(::read(second, stale, sizeof stale), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(::write(second, "\xFF\x00\x05", 3), 3);  // stop, exit code 5
  EXPECT_EQ(s.waitExit(), 5) << s.errors();
  ::close(second);
}

}  // namespace
}  // namespace vx::test
