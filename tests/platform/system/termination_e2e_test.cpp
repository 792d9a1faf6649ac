// Every way the server ends, seen from a user's terminal: the exit code, what is shown, and
// the terminal's modes put back as they were.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "core/protocol.h"
#include "support/server_process.h"
#include "support/terminal_screen.h"

namespace vx::test {
namespace {

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag;
}

// Modes that a board's text could switch the user's terminal into, which the shell would then
// inherit: the alternate screen, mouse reporting of every kind, bracketed paste, focus events,
// cursor-key and keypad modes, the G0 and G1 character sets and the shift between them, a
// scroll region, origin and wrap modes, a hidden cursor.
const char* const kModes[] = {
    "\033[?1049h", "\033[?47h",   "\033[?1047h", "\033[?9h",    "\033[?1000h", "\033[?1002h",
    "\033[?1003h", "\033[?1006h", "\033[?1015h", "\033[?2004h", "\033[?1004h", "\033[?1h",
    "\033=",       "\033(0",      "\033)0",      "\016",        "\033[3;20r",  "\033[?6h",
    "\033[?7l",    "\033[?25l",   "\033[?66h",
};

TEST(Termination, EveryEndPutsTheTerminalBack) {
  struct Case {
    const char* name;
    std::function<void(ServerProcess&)> end;
    int code;
    const char* shown;
  } cases[] = {
      {"stop request", [](ServerProcess& s) { s.stopServer(42); }, 42, nullptr},
      {"SIGTERM", [](ServerProcess& s) { s.signal(SIGTERM); }, 128 + SIGTERM, nullptr},
      {"SIGHUP", [](ServerProcess& s) { s.signal(SIGHUP); }, 128 + SIGHUP, nullptr},
      {"closed link", [](ServerProcess& s) { s.closeLink(); }, 1,
       "error: the link fd:3 was closed by the other side"},
      {"break", [](ServerProcess& s) { s.signal(SIGINT); }, 0, "Break pressed...\r\n"},
      {"Ctrl-C typed", [](ServerProcess& s) { s.type("\x03"); }, 0, "Break pressed...\r\n"},
      {"F10 S", [](ServerProcess& s) { s.type("\033[21~S"); }, 0, nullptr},
      {"SIGQUIT", [](ServerProcess& s) { s.signal(SIGQUIT); }, 128 + SIGQUIT, nullptr},
      {"fatal signal", [](ServerProcess& s) { s.signal(SIGABRT); }, 128 + SIGABRT, nullptr},
      {"second break during a request",
       [](ServerProcess& s) {
         // A request's first byte, taken right after the answer: its class byte is then
         // awaited, for one to two seconds.
         s.roundTrip({service::kEscape});
         s.waitUntilAsleep("poll");
         s.signal(SIGINT);
         ASSERT_TRUE(s.waitForOutput("Break pressed...\r\n"));
         s.signal(SIGINT);
       },
       0, "Break pressed...\r\nBreak pressed again...\r\n"},
  };
  for (const Case& c : cases) {
    TerminalScreen screen(25, 80);
    ServerProcess s({.pty = true});
    screen.attach(s);
    ASSERT_TRUE(s.waitForOutput("Re-connecting...")) << c.name;
    // The board switches every mode it can; the Forth system's last text does not end its
    // line.
    std::string modes;
    for (const char* m : kModes) modes += m;
    s.send(bytes(modes + "ok "));
    s.roundTrip();
    EXPECT_EQ(s.currentTermios().c_lflag & ICANON, 0u) << c.name << ": not in raw mode";
    c.end(s);
    EXPECT_EQ(s.waitExit(), c.code) << c.name;
    if (c.shown) {
      EXPECT_NE(s.output().find(c.shown), std::string::npos) << c.name << ": " << s.output();
    }
    EXPECT_TRUE(sameModes(s.currentTermios(), s.initialTermios())) << c.name;
    // None of the modes reached the terminal.
    for (const char* m : kModes)
      EXPECT_EQ(s.output().find(m), std::string::npos)
          << c.name << ": " << testing::PrintToString(std::string(m));
    // The shell's prompt starts a line of its own, below the last text.
    EXPECT_EQ(screen.cursorColumn(), 0) << c.name;
    EXPECT_TRUE(screen.shows("ok")) << c.name;
    EXPECT_EQ(screen.rowText(screen.cursorRow()), "") << c.name;
  }
}

TEST(Termination, OptionErrorLeavesTheTerminalAlone) {
  ServerProcess s({.args = {"-x"}, .pty = true, .link = false});
  EXPECT_EQ(s.waitExit(), 1);
  EXPECT_TRUE(sameModes(s.currentTermios(), s.initialTermios()));
  EXPECT_EQ(s.output(),
            "error: Unknown command line option: -x\r\nvorlix: -x: no such option; vorlix --help "
            "lists the options\r\n");
}

TEST(Termination, BreakLetsTheRequestInHandFinish) {
  ServerProcess s({});
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  s.roundTrip({service::kEscape, service::kForthCommand, 3, 0, 0, 0,
               'a'});  // two payload bytes still to come
  s.waitUntilAsleep("poll");
  s.signal(SIGINT);
  ASSERT_TRUE(s.waitForOutput("Break pressed...\n"));
  s.send({'b', 'c', 'Z'});
  EXPECT_EQ(s.waitExit(), 0);
  // The discard ended before the loop stopped; the Z after it was never taken.
  EXPECT_EQ(s.output().substr(s.output().find("Re-connecting...\n") + 17),
            "Break pressed...\n<forth command ignored>\n");  // the last line ended at exit
}

TEST(Termination, SignalWhileTheLinkIsAwaitedEndsTheServerAtOnce) {
  // The board takes the booter but never reports its type.
  ServerProcess s({.args = {"-b", "-d", VORLIX_SOURCE_DIR "/demo"}});
  ASSERT_TRUE(s.waitForOutput("Booting Vorlix...\n"));
  s.receive(1);
  s.signal(SIGTERM);
  EXPECT_EQ(s.waitExit(), 128 + SIGTERM) << s.output();
  EXPECT_EQ(s.output(), "Booting Vorlix...\n");
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

TEST(Termination, KeysTypedBeforeServingAreLeftForTheShell) {
  // The server waits for its FIFO link's reader, before the keyboard was ever put in raw
  // mode; keys typed meanwhile belong to whoever reads the terminal next.
  TempDir dir;
  std::string in = dir.file("in"), out = dir.file("out");
  ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  ServerProcess s({.env = {{"VORLIX_LINK", "fifo:" + in + "," + out}}, .pty = true, .link = false});
  int slave = open(ptsname(s.ptyMaster()), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(slave, 0);
  ASSERT_TRUE(s.waitUntilAsleep("wait_for_partner"));
  s.type("typed ahead\n");
  s.signal(SIGTERM);
  EXPECT_EQ(s.waitExit(), 128 + SIGTERM) << s.output();
  char buf[64] = {};
  ssize_t n = read(slave, buf, sizeof buf - 1);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "typed ahead\n");
  close(slave);
}

TEST(Termination, ABlockCursorDoesNotOutliveTheServer) {
  ServerProcess s({.pty = true});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.request(service::kTerm, term::kCursorShape);
  s.sendWord(2);  // block cursor
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  const std::string& o = s.output();
  size_t block = o.rfind("\033[2 q");
  ASSERT_NE(block, std::string::npos);
  EXPECT_NE(o.find("\033[0 q", block), std::string::npos) << "the block cursor stays";
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

struct ProcessEntry {
  pid_t pid, parent, group;
  char state;  // Z and X: it has ended
};

// Every process, as /proc shows it.
std::vector<ProcessEntry> processes() {
  std::vector<ProcessEntry> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can end between the listing and the read, whose read then fails with ESRCH.
    // The stream's own getline turns that failure into an empty line; reading through the
    // buffer would throw it.
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    ProcessEntry e{std::stoi(name), 0, 0, 0};
    if (rest >> e.state >> e.parent >> e.group) all.push_back(e);
  }
  return all;
}

// The processes of a process group that have not ended.
std::vector<pid_t> groupMembers(pid_t group) {
  std::vector<pid_t> members;
  for (const ProcessEntry& e : processes())
    if (e.group == group && e.state != 'Z' && e.state != 'X') members.push_back(e.pid);
  return members;
}

// The process group of the server's child, the link program.
pid_t linkProgramGroup(pid_t server) {
  for (const ProcessEntry& e : processes())
    if (e.parent == server && e.group != getpgrp()) return e.group;
  return -1;
}

// An exec: program that ignores SIGTERM and has a child (that ignores it too): however the
// server ends, no process of the program's group is left.
TEST(Termination, TheLinkProgramAndItsChildrenEndWithTheServer) {
  struct Case {
    const char* name;
    std::function<void(ServerProcess&)> end;
    int code;
  } cases[] = {
      {"F10 S", [](ServerProcess& s) { s.type(std::string("\0\x44S", 3)); }, 0},
      {"SIGTERM", [](ServerProcess& s) { s.signal(SIGTERM); }, 128 + SIGTERM},
      {"Ctrl-C twice",
       [](ServerProcess& s) {
         s.signal(SIGINT);
         s.signal(SIGINT);
       },
       0},
      {"kill -9", [](ServerProcess& s) { s.signal(SIGKILL); }, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("board", "#!/bin/sh\ntrap '' TERM\nsleep 1000 &\n: > " + dir.file("ready") +
                           "\nexec sleep 1000\n");
    ::chmod(dir.file("board").c_str(), 0755);
    ServerProcess s({.env = {{"VORLIX_LINK", "exec:" + dir.file("board")}},
                     .keepStdinOpen = true,
                     .link = false});
    ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
    for (int i = 0; i < 500 && ::access(dir.file("ready").c_str(), F_OK) != 0; ++i) usleep(10000);
    const pid_t group = linkProgramGroup(s.pid());
    ASSERT_GT(group, 0);
    ASSERT_GE(groupMembers(group).size(), 2u);
    c.end(s);
    EXPECT_EQ(s.waitExit(), c.code);
    std::vector<pid_t> left = groupMembers(group);
    for (int i = 0; i < 300 && !left.empty(); ++i) {
      usleep(10000);
      left = groupMembers(group);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the group are left";
    if (!left.empty()) ::kill(-group, SIGKILL);
  }
}

// The screen on a pipe with the keyboard on a terminal (`vorlix | tee out.txt`), and on a file:
// what the board wrote, its last line ended at exit (so that the shell's prompt starts on a
// fresh line), and none of the control sequences that put a terminal back.
TEST(Termination, AScreenThatIsNoTerminalGetsItsLastLineEndedAndNoTerminalResets) {
  const std::string banner =
      "                                    Vorlix\n\nHost server for the Vorlix Forth system on "
      "Linux\nRe-connecting...\n";
  // Bold white on black, a block cursor, then text without a line end.
  auto board = [](ServerProcess& s) {
    s.request(service::kTerm, term::kSetAttributes);
    s.sendWord(2);
    s.sendWord(0);
    s.sendWord(7);
    s.request(service::kTerm, term::kCursorShape);
    s.sendWord(2);
    s.send(bytes("text"));
    s.roundTrip();
    s.stopServer(0);
  };
  {
    ServerProcess s({.pty = true, .ptyStdoutPipe = true});
    ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
    board(s);
    EXPECT_EQ(s.waitExit(), 0);
    EXPECT_EQ(s.output(), banner + "\033[1;37;40mtext\n");
  }
  {
    TempDir dir;
    ServerProcess s({.program = "/bin/sh",
                     .args = {"-c", "exec " VORLIX_BIN " > " + dir.file("out.txt")},
                     .keepStdinOpen = true});
    s.roundTrip();
    board(s);
    EXPECT_EQ(s.waitExit(), 0);
    EXPECT_EQ(dir.read("out.txt"), banner + "\033[1;37;40mtext\n");
  }
}

}  // namespace
}  // namespace vx::test
