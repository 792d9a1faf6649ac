// A board that stops reading, a FIFO that gives or takes nothing and a screen that nobody
// reads never make the server deaf: the stop hotkey, the break and SIGTERM end it within two
// seconds, and what the board wrote to its files before is on disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/protocol.h"
#include "services/exe_client.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

// The ways a user ends a server, with the exit code each gives.
struct Stop {
  const char* name;
  std::function<void(ServerProcess&)> act;
  int code;
};
const Stop kStops[] = {
    {"F10 S", [](ServerProcess& s) { s.type(std::string("\0\x44S", 3)); }, 0},
    {"break", [](ServerProcess& s) { s.signal(SIGINT); }, 0},
    {"SIGTERM", [](ServerProcess& s) { s.signal(SIGTERM); }, 128 + SIGTERM},
};

const char kKept[] = "written before the stall\n";

// The stop comes while the server is stuck (asleep with the request in hand); it must end
// within two seconds of it.
void stopWhileStuck(ServerProcess& s, const Stop& stop) {
  usleep(200000);
  ASSERT_TRUE(s.waitUntilAsleep("poll")) << stop.name;
  auto start = std::chrono::steady_clock::now();
  stop.act(s);
  EXPECT_EQ(s.waitExit(2000), stop.code) << stop.name;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  EXPECT_LT(ms, 2000) << stop.name;
}

// Everything a descriptor holds now.
size_t drain(int fd) {
  size_t total = 0;
  uint8_t buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) return total;
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) return total;
    total += static_cast<size_t>(r);
  }
}

// A server on an fd: link of two pipes; the board's ends are `toServer` and `fromServer`.
struct PipeLinkServer {
  int toServer = -1, fromServer = -1;
  std::unique_ptr<ServerProcess> s;

  explicit PipeLinkServer(std::string cwd) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    // A pipe of one page, as a host short of pipe buffers hands out: a reply of the largest
    // palette block does not fit.
    EXPECT_EQ(fcntl(out[0], F_SETPIPE_SZ, 4096), 4096);
    EXPECT_EQ(dup2(in[0], 50), 50);
    EXPECT_EQ(dup2(out[1], 51), 51);
    close(in[0]);
    close(out[1]);
    s = std::make_unique<ServerProcess>(ServerOptions{
        .env = {{"VORLIX_LINK", "fd:50,51"}}, .cwd = cwd, .keepStdinOpen = true, .link = false});
    close(50);
    close(51);
    toServer = in[1];
    fromServer = out[0];
    s->adoptLink(toServer);  // the test sends with the process's helpers, reads itself
  }
  ~PipeLinkServer() { close(fromServer); }

  // Creates a file and writes to it, without closing it: 0 and the count when it went well.
  std::pair<int32_t, int32_t> keepFile(const std::string& name) {
    s->request(service::kExe, exe::kCreateFile);
    s->sendString(name);
    s->sendWord(4);  // binary, for writing
    auto opened = readFrom(fromServer, 8);
    int32_t handle = opened.size() == 8 ? opened[0] | opened[1] << 8 : -1;
    s->request(service::kExe, exe::kWriteFile);
    s->sendWord(handle);
    s->sendWord(sizeof kKept - 1);
    s->send(bytes(kKept));
    auto reply = readFrom(fromServer, 4);
    return {reply.size() == 4 ? reply[0] : -1, handle};
  }
};

// Asks for the largest palette block: 32767 bytes, more than the link's pipe holds.
void askLargestPaletteBlock(ServerProcess& s) {
  s.request(service::kUser, user::kGetPaletteBlock);
  s.sendWord(32767);
}

TEST(StuckWaits, APeerThatStopsReadingTimesOutAndTheServerGoesOn) {
  TempDir dir;
  PipeLinkServer p(dir.path());
  ServerProcess& s = *p.s;
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  askLargestPaletteBlock(s);
  ASSERT_TRUE(s.waitForOutput("<timeout>", 4000)) << s.output();
  // The board reads again: what was on the wire comes, the rest of that reply was dropped,
  // and the next request is answered on its own.
  size_t got = drain(p.fromServer);
  EXPECT_GT(got, 0u);
  EXPECT_LT(got, 32767u);
  s.request(service::kExe, exe::kFixedAnswer);
  EXPECT_EQ(readFrom(p.fromServer, 4), word(67));
  s.stopServer(7);
  EXPECT_EQ(s.waitExit(), 7);
  EXPECT_EQ(s.output().find("<timeout>"), s.output().rfind("<timeout>")) << "one notice";
}

TEST(StuckWaits, APeerThatStopsReadingCanBeStopped) {
  for (const Stop& stop : kStops) {
    SCOPED_TRACE(stop.name);
    TempDir dir;
    PipeLinkServer p(dir.path());
    ServerProcess& s = *p.s;
    ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
    EXPECT_EQ(p.keepFile("kept.bin").first, 0);
    askLargestPaletteBlock(s);
    stopWhileStuck(s, stop);
    EXPECT_EQ(dir.read("kept.bin"), kKept);
  }
}

TEST(StuckWaits, AScreenThatNobodyReadsCanBeStopped) {
  for (const Stop& stop : kStops) {
    SCOPED_TRACE(stop.name);
    TempDir dir;
    ServerProcess s({.cwd = dir.path(), .keepStdinOpen = true});
    ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
    ExeClient exe(s);
    Opened kept = exe.create("kept.bin", 4);
    EXPECT_EQ(exe.write(kept.handle, kKept), 0);
    s.holdOutput(true);
    // Terminal output beyond what the pipe and the server's buffers take.
    s.send(std::vector<uint8_t>(100000, 'x'));
    stopWhileStuck(s, stop);
    EXPECT_EQ(dir.read("kept.bin"), kKept);
  }
}

TEST(StuckWaits, AFifoThatGivesOrTakesNothingCanBeStopped) {
  struct Case {
    const char* name;
    int openFlags;  // how the test holds the FIFO's other end
    std::function<void(ServerProcess&, ExeClient&, const std::string&)> stick;
  } cases[] = {
      {"read, a writer that writes nothing", O_RDWR,
       [](ServerProcess& s, ExeClient& exe, const std::string& name) {
         Opened o = exe.open(name, 3);
         s.request(service::kExe, exe::kReadFile);
         s.sendWord(o.handle);
         s.sendWord(10);
       }},
      {"written past what the reader takes", O_RDONLY,
       [](ServerProcess& s, ExeClient& exe, const std::string& name) {
         Opened o = exe.open(name, 4);
         s.request(service::kExe, exe::kWriteFile);
         s.sendWord(o.handle);
         s.sendWord(100000);
         s.send(std::vector<uint8_t>(100000, 'y'));
       }},
  };
  for (const Case& c : cases) {
    for (const Stop& stop : kStops) {
      SCOPED_TRACE(std::string(c.name) + ", " + stop.name);
      TempDir dir;
      std::string fifo = dir.file("fifo");
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      int other = open(fifo.c_str(), c.openFlags | O_NONBLOCK);
      ASSERT_GE(other, 0);
      ServerProcess s({.cwd = dir.path(), .keepStdinOpen = true});
      ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
      ExeClient exe(s);
      Opened kept = exe.create("kept.bin", 4);
      EXPECT_EQ(exe.write(kept.handle, kKept), 0);
      c.stick(s, exe, "fifo");
      stopWhileStuck(s, stop);
      EXPECT_EQ(dir.read("kept.bin"), kKept);
      close(other);
    }
  }
}

}  // namespace
}  // namespace vx::test
