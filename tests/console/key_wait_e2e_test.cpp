// Waiting for keys, through the real server: piped input ends the session once it has been
// read, keys that the key queue has no room for wait unread and arrive whole and in order,
// and a board that goes away while the server waits for a key ends the server.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "services/exe_client.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

const std::string kDemo = std::string(VORLIX_SOURCE_DIR) + "/demo";

// The board simulator on an exec: link, booted from the demo install directory.
ServerOptions simulated(std::vector<std::string> args, std::string board = VORLIX_BOARD_BIN) {
  ServerOptions o;
  o.link = false;
  o.args = {"-d", kDemo, "-r"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.env = {{"VORLIX_LINK", "exec:" + board}};
  return o;
}

// A TERM round trip (key available): once it is answered, the server loop runs and a
// terminal is in the server's mode.
void waitServing(ServerProcess& s) {
  s.request(2, 17);
  s.receiveWord();
}

// Read key; false when no reply came in time.
bool readKey(ServerProcess& s, int32_t& key, int timeoutMs = 2000) {
  s.request(2, 0);
  std::vector<uint8_t> b = s.receive(4, timeoutMs);
  if (b.size() < 4) return false;
  key = static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
  return true;
}

// Whether every text appears in the output, in this order.
void expectInOrder(const std::string& output, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& t : texts) {
    size_t found = output.find(t, at);
    ASSERT_NE(found, std::string::npos) << "\"" << t << "\" missing, in order, from:\n" << output;
    at = found + t.size();
  }
}

TEST(PipedInput, EndsTheSessionWithTheSimulatorOnceItHasBeenRead) {
  // A script longer than the key queue: none of it is lost on the way.
  std::string script;
  std::vector<std::string> answers;
  for (int i = 0; i < 40; ++i) {
    script += std::to_string(i) + " 1 + .\n";
    answers.push_back(std::to_string(i) + " 1 + . " + std::to_string(i + 1) + "  ok");
  }
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> shows;
  } cases[] = {
      {"echo '1 2 + .' |", {"-i"}, "1 2 + .\n", {"Forth is ready.", "1 2 + . 3  ok"}},
      // The last line has no line end: Enter is typed for it before the end.
      {"printf '1 2 + .' |", {}, "1 2 + .", {"1 2 + . 3  ok"}},
      {"a start-up command that fails before BYE", {"NOSUCH", "BYE"}, "", {"NOSUCH ?"}},
      {"a script of 400 bytes", {}, script, answers},
  };
  for (const auto& c : cases) {
    ServerOptions o = simulated(c.args);
    o.stdinText = c.input;
    ServerProcess s(o);
    EXPECT_EQ(s.waitExit(), 0) << c.name << ":\n" << s.output();
    expectInOrder(s.output(), c.shows);
    for (const char* notice : {"<timeout>", "error:", "Break"})
      EXPECT_EQ(s.output().find(notice), std::string::npos) << c.name << ": " << s.output();
  }
}

TEST(PipedInput, ReadKeyAtItsEndEndsTheServerAsTheStopHotkeyDoes) {
  TempDir dir;
  ServerProcess s({.cwd = dir.path(), .stdinText = "ab"});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  ExeClient exe(s);
  int32_t h = exe.create("kept.txt", 4).handle;
  EXPECT_EQ(exe.write(h, "kept"), 0);  // left open: written out at the end
  int32_t key = 0;
  ASSERT_TRUE(readKey(s, key));
  EXPECT_EQ(key, 'a');
  ASSERT_TRUE(readKey(s, key));
  EXPECT_EQ(key, 'b');
  // The last line had no line end: Enter is typed for it.
  ASSERT_TRUE(readKey(s, key));
  EXPECT_EQ(key, '\r');
  s.request(2, 17);  // key available: none, and the server goes on serving
  EXPECT_EQ(s.receiveWord(), 0);
  s.request(2, 0);
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_TRUE(s.receiveUntilQuiet(100).empty()) << "read key got no reply";
  EXPECT_EQ(dir.read("kept.txt"), "kept");
  EXPECT_EQ(s.output().find("error"), std::string::npos) << s.output();
}

// Keys pasted faster than the Forth system reads them: the key queue holds 100, the rest
// waits in the terminal until read key makes room.
TEST(Paste, ALineLongerThanTheKeyQueueArrivesWholeAtATerminal) {
  ServerProcess s({.pty = true});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  waitServing(s);
  std::string line;
  for (int i = 0; i < 296; ++i) line += static_cast<char>('!' + i % 90);
  line += '\r';
  s.type(line);
  usleep(300000);  // the server takes what the queue holds; the terminal keeps the rest
  std::string got;
  int32_t key = 0;
  while (got.size() < line.size() && readKey(s, key)) got += static_cast<char>(key);
  EXPECT_EQ(got, line);
  s.request(2, 17);
  EXPECT_EQ(s.receiveWord(), 0) << "nothing more than was pasted";
  s.send({0xFF, 0x00, 0});
  EXPECT_EQ(s.waitExit(), 0);
}

TEST(Paste, LinesPastedAtTheSimulatorsPromptAreAllRun) {
  ServerOptions o = simulated({});
  o.pty = true;
  ServerProcess s(o);
  ASSERT_TRUE(s.waitForOutput("Vorlix Forth on the board simulator")) << s.output();
  std::string paste;
  std::vector<std::string> answers;
  for (int line = 0; line < 3; ++line) {
    std::string words;
    int total = 0;
    for (int i = 1; i <= 20; ++i) {
      words += std::to_string(100 * line + i) + " ";
      total += 100 * line + i;
    }
    for (int i = 1; i < 20; ++i) words += "+ ";
    words += ".";
    paste += words + "\r";
    answers.push_back(words + " " + std::to_string(total) + "  ok");
  }
  s.type(paste + "BYE\r");
  EXPECT_EQ(s.waitExit(), 0) << s.output();
  expectInOrder(s.output(), answers);
}

// Hotkeys act when they are typed, however many keys wait before them: F10 ? typed behind a
// paste longer than the key queue shows the help before the Forth system has read a key, and
// the keys typed before and after it all arrive, in order; F10 S behind a full queue ends the
// server without a key read.
TEST(Paste, HotkeysBehindAFullQueueActWhenTheyAreTyped) {
  {
    ServerProcess s({.pty = true});
    ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
    waitServing(s);
    const std::string before(150, 'x'), after(20, 'y');
    s.type(before + "\033[21~?" + after);
    EXPECT_TRUE(s.waitForOutput("F10-F10 Send F10 key", 3000)) << "no help before a key was read";
    std::string got;
    int32_t key = 0;
    while (got.size() < before.size() + after.size() && readKey(s, key))
      got += static_cast<char>(key);
    EXPECT_EQ(got, before + after);
    s.request(2, 17);
    EXPECT_EQ(s.receiveWord(), 0) << "nothing more than was typed";
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);
  }
  {
    ServerProcess s({.keepStdinOpen = true});
    ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
    s.type(std::string(150, 'x') + std::string("\0\x44S", 3));
    EXPECT_EQ(s.waitExit(3000), 0) << "F10 S waited for the keys before it";
  }
}

// VORLIX_HOTKEY: a second key that starts the hotkeys, for terminals that keep F10 for
// themselves. Ctrl-] ? lists the hotkeys and says so; Ctrl-] Ctrl-] sends Ctrl-] (29);
// Ctrl-] S stops the server. Without the setting Ctrl-] is an ordinary key.
TEST(SecondHotkeyPrefix, CtrlBracketStandsForF10) {
  {
    ServerProcess s({.env = {{"VORLIX_HOTKEY", "ctrl-]"}}, .pty = true});
    ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
    waitServing(s);
    s.type("\x1d?");
    EXPECT_TRUE(s.waitForOutput(
        "F10-F10 Send F10 key\r\nCtrl-] stands for F10 (VORLIX_HOTKEY); Ctrl-] Ctrl-] sends "
        "Ctrl-]\r\n"))
        << s.output();
    s.type(
        "\x1d\x1d"
        "a");
    int32_t key = 0;
    ASSERT_TRUE(readKey(s, key));
    EXPECT_EQ(key, 29);
    ASSERT_TRUE(readKey(s, key));
    EXPECT_EQ(key, 'a');
    s.type("\x1dS");
    EXPECT_EQ(s.waitExit(), 0);
  }
  {
    ServerProcess s({.pty = true});
    ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
    waitServing(s);
    s.type("\x1d?");
    int32_t key = 0;
    ASSERT_TRUE(readKey(s, key));
    EXPECT_EQ(key, 29);
    ASSERT_TRUE(readKey(s, key));
    EXPECT_EQ(key, '?');
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);
    EXPECT_EQ(s.output().find("Show help"), std::string::npos);
  }
  {
    ServerProcess s({.env = {{"VORLIX_HOTKEY", "ctrl-c"}}});
    EXPECT_EQ(s.waitExit(), 1);
    EXPECT_NE(s.errors().find("bad VORLIX_HOTKEY value 'ctrl-c'"), std::string::npos) << s.errors();
  }
}

// A keyboard nobody types at, and a board that goes away while the server waits for a key.
TEST(KeyWait, ABoardThatClosesTheLinkEndsTheWait) {
  const struct {
    const char* name;
    ServerOptions keyboard;
  } keyboards[] = {
      {"a terminal", {.pty = true}},
      {"a pipe", {.keepStdinOpen = true}},
  };
  const struct {
    const char* name;
    std::function<void(ServerProcess&)> ask;
  } waits[] = {
      {"read key", [](ServerProcess& s) { s.request(2, 0); }},
      {"read line from standard input",
       [](ServerProcess& s) {
         s.request(1, 8);
         s.sendWord(0);
         s.sendWord(100);
       }},
  };
  for (const auto& k : keyboards)
    for (const auto& w : waits) {
      ServerProcess s(k.keyboard);
      ASSERT_TRUE(s.waitForOutput("Re-connecting...")) << k.name;
      waitServing(s);
      w.ask(s);
      EXPECT_TRUE(s.receiveUntilQuiet(200).empty()) << k.name << ", " << w.name;
      s.closeLink();
      EXPECT_EQ(s.waitExit(3000), 1) << k.name << ", " << w.name;
      // Standard error: a pipe of its own, or the terminal.
      EXPECT_NE((s.errors() + s.output()).find("error: the link fd:3 was closed by the other side"),
                std::string::npos)
          << k.name << ", " << w.name << ": " << s.output();
    }
}

int listenTcp(std::string& address) {
  int port = 0;
  int l = listenOnLoopback(port);
  address = "127.0.0.1:" + std::to_string(port);
  return l;
}

TEST(KeyWait, EveryKindOfPeerThatGoesAwayIsNoticed) {
  // A TCP peer that closes shows only as its half of the connection shut.
  {
    std::string address;
    int l = listenTcp(address);
    ServerProcess s(
        {.env = {{"VORLIX_LINK", "tcp:" + address}}, .keepStdinOpen = true, .link = false});
    pollfd p{l, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    s.adoptLink(accept(l, nullptr, nullptr));
    close(l);
    waitServing(s);
    s.request(2, 0);
    EXPECT_TRUE(s.receiveUntilQuiet(200).empty());
    s.closeLink();
    EXPECT_EQ(s.waitExit(3000), 1);
    EXPECT_NE(s.errors().find("error: the link tcp:" + address + " was closed by the other side"),
              std::string::npos)
        << s.output();
  }
  // The simulator, stopped while its Forth waits for a key at the prompt.
  {
    TempDir dir;
    const std::string command =
        "echo $$ >" + dir.file("board.pid") + "; exec " + std::string(VORLIX_BOARD_BIN);
    ServerOptions o = simulated({}, command);
    o.keepStdinOpen = true;
    ServerProcess s(o);
    ASSERT_TRUE(s.waitForOutput("Vorlix Forth on the board simulator")) << s.output();
    usleep(300000);  // its Forth asks for a key
    pid_t board = 0;
    std::ifstream(dir.file("board.pid")) >> board;
    ASSERT_GT(board, 0);
    kill(board, SIGKILL);
    EXPECT_EQ(s.waitExit(3000), 1);
    EXPECT_NE(s.errors().find("error: the link program '" + command +
                              "' was ended by signal 9 (Killed)"),
              std::string::npos)
        << s.output() << s.errors();
  }
}

}  // namespace
}  // namespace vx::test
