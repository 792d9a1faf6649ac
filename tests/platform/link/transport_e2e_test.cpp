// The server on every kind of stream link: the board's bytes reach the screen and its stop
// request ends the server, whatever carries them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include "core/protocol.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

int acceptOne(int listener, int timeoutMs = 5000) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return -1;
  return accept(listener, nullptr, nullptr);
}

void exchange(ServerProcess& s) {
  s.send(bytes("on the link\n"));
  EXPECT_TRUE(s.waitForOutput("on the link\n")) << s.output();
  s.stopServer(9);
  EXPECT_EQ(s.waitExit(), 9) << s.output();
}

TEST(Transport, Tcp) {
  int port = 0;
  int l = listenOnLoopback(port);
  std::string spec = "tcp:127.0.0.1:" + std::to_string(port);
  ServerProcess s({.env = {{"VORLIX_LINK", spec}}, .link = false});
  int fd = acceptOne(l);
  ASSERT_GE(fd, 0);
  s.adoptLink(fd);
  exchange(s);
  close(l);
}

TEST(Transport, UnixSocket) {
  TempDir dir;
  std::string path = dir.file("link.sock");
  int l = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(l, 1);
  ServerProcess s({.env = {{"VORLIX_LINK", "unix:" + path}}, .link = false});
  int fd = acceptOne(l);
  ASSERT_GE(fd, 0);
  s.adoptLink(fd);
  exchange(s);
  close(l);
}

// A server on a pair of FIFOs, with the test's ends of both open.
struct FifoLink {
  TempDir dir;
  std::string in = makeFifo(dir.file("to-server")), out = makeFifo(dir.file("from-server"));
  ServerProcess server{{.env = {{"VORLIX_LINK", "fifo:" + in + "," + out}}, .link = false}};
  int toServer = open(in.c_str(), O_WRONLY);
  int fromServer = open(out.c_str(), O_RDONLY);

  static std::string makeFifo(const std::string& path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }
};

TEST(Transport, FifoPair) {
  FifoLink f;
  ServerProcess& s = f.server;
  int w = f.toServer, r = f.fromServer;
  ASSERT_GE(w, 0);
  ASSERT_GE(r, 0);
  s.adoptLink(w);  // the test writes the board's bytes into the server's input FIFO
  exchange(s);
  close(r);
}

TEST(Transport, FifoPeerThatLeavesBeforeSendingEndsTheServer) {
  FifoLink f;
  ServerProcess& s = f.server;
  int w = f.toServer, r = f.fromServer;
  ASSERT_GE(w, 0);
  ASSERT_GE(r, 0);
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  close(w);
  EXPECT_EQ(s.waitExit(), 1);
  EXPECT_NE(s.errors().find("error: the link fifo:" + f.in + "," + f.out +
                            " was closed by the other side\n"),
            std::string::npos)
      << s.output();
  close(r);
}

TEST(Transport, TtyDevice) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  ServerProcess s({.env = {{"VORLIX_LINK", name}}, .link = false});
  s.adoptLink(master);
  // Bytes sent before the server has put the tty in raw mode could be cooked: the test waits
  // for the modes to change (the pty's master side shows the modes of its terminal).
  auto raw = [&] {
    termios t{};
    return tcgetattr(master, &t) == 0 && !(t.c_lflag & (ICANON | ECHO | ISIG)) &&
           !(t.c_iflag & (IXON | ICRNL));
  };
  for (int i = 0; i < 500 && !raw(); ++i) usleep(10000);
  ASSERT_TRUE(raw()) << "the tty was not put in raw mode";
  s.send({0x11, 0x13, 0x0D, 0x7F});  // flow control and line editing bytes pass untouched
  s.send(bytes("on the link\n"));
  EXPECT_TRUE(s.waitForOutput(std::string("\x11\x13\r\x7Fon the link\n")));
  s.stopServer(9);
  EXPECT_EQ(s.waitExit(), 9);
}

TEST(Transport, ExecProgram) {
  ServerProcess s(
      {.env = {{"VORLIX_LINK", "exec:printf 'from a program\\n\\377\\000\\013'; sleep 5"}},
       .link = false});
  EXPECT_EQ(s.waitExit(), 11);
  EXPECT_NE(s.output().find("from a program\n"), std::string::npos);
}

TEST(Transport, SeparateReadAndWriteDescriptors) {
  // fd:R,W with two pipes, the way a parent process may hand them over.
  int toServer[2], fromServer[2];
  ASSERT_EQ(pipe(toServer), 0);
  ASSERT_EQ(pipe(fromServer), 0);
  ASSERT_EQ(dup2(toServer[0], 50), 50);
  ASSERT_EQ(dup2(fromServer[1], 51), 51);
  close(toServer[0]);
  close(fromServer[1]);
  ServerProcess s({.env = {{"VORLIX_LINK", "fd:50,51"}}, .link = false});
  close(50);
  close(51);
  s.adoptLink(toServer[1]);
  exchange(s);
  close(fromServer[0]);
}

// A loopback TCP port that nothing listens on: one that was just bound, and closed again.
int closedPort() {
  int port = 0;
  close(listenOnLoopback(port));
  return port;
}

TEST(Transport, MissingPeerIsAnError) {
  TempDir dir;
  std::string tcp = "tcp:127.0.0.1:" + std::to_string(closedPort());
  struct Case {
    std::string link, text;
  } cases[] = {
      {"unix:" + dir.file("none.sock"), "error: VORLIX_LINK: cannot connect to unix:"},
      {"fd:77", "error: VORLIX_LINK: descriptor 77 is not open"},
      {dir.file("no-device"), "error: VORLIX_LINK: cannot open "},
      {tcp, "error: VORLIX_LINK: cannot connect to " + tcp},
  };
  for (const Case& c : cases) {
    ServerProcess s({.env = {{"VORLIX_LINK", c.link}}, .link = false});
    EXPECT_EQ(s.waitExit(), 1) << c.link;
    EXPECT_NE(s.errors().find(c.text), std::string::npos) << s.errors();
  }
}

}  // namespace
}  // namespace vx::test
