// Booting the board, seen from the board and the screen through the real binary: the test
// plays the booter on the link and keeps the boot files in a temporary install directory.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

using Bytes = std::vector<uint8_t>;

// An image header field: the high 16-bit half first, each half least significant byte
// first.
Bytes field(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u),
          static_cast<uint8_t>(u >> 8)};
}

Bytes header(int32_t firstStart, int32_t firstLength, int32_t secondStart, int32_t secondLength) {
  return field(20) + field(firstStart) + field(firstLength) + field(secondStart) +
         field(secondLength);
}

Bytes fill(size_t n, uint8_t from) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

// Bytes that show a block sent out of place or twice.
Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + seed);
  return b;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// What the board must receive for a booter: its length byte, then its bytes.
Bytes bootMessage(const Bytes& booter) {
  return Bytes{static_cast<uint8_t>(booter.size())} + booter;
}

const Bytes kBooter = bytes("booter code");
// An image whose second section starts 6 bytes behind the end of the first.
const Bytes kFirst = fill(10, 0x40), kSecond = fill(5, 0x80);
const Bytes kImage = header(0x1000, 10, 0x1010, 5) + kFirst + kSecond;
const Bytes kImageOnLink =
    word(0x15) + word(0x1000) + word(0x1000) + kFirst + Bytes(6, 0) + kSecond;

// A board directory with the booter and one distinct image per executable name.
struct Board {
  TempDir install, cwd;
  explicit Board(const Bytes& booter = kBooter) {
    install.write("bin/vxboot.x", text(booter));
    for (const char* name : {"vx8fd___.x", "vx4fde__.x", "vx2_____.x"})
      install.write(name, text(imageFor(name)));
  }
  // Every image holds its own name as its first section.
  static Bytes imageFor(const std::string& name) {
    return header(0, static_cast<int32_t>(name.size()), static_cast<int32_t>(name.size()), 0) +
           bytes(name);
  }
  static Bytes onLinkFor(const std::string& name) {
    int32_t n = static_cast<int32_t>(name.size());
    return word(n) + word(0) + word(0) + bytes(name);
  }
  ServerOptions options(std::vector<std::string> args) const {
    std::vector<std::string> all = {"-b", "-d", install.path()};
    all.insert(all.end(), args.begin(), args.end());
    ServerOptions o;
    o.args = all;
    o.cwd = cwd.path();
    return o;
  }
};

TEST(Boot, BoardReceivesBooterAndImageThenIsServed) {
  Board board;
  board.install.write("vx4fde__.x", text(kImage));
  ServerProcess s(board.options({}));
  EXPECT_EQ(s.receive(1 + kBooter.size()), bootMessage(kBooter));
  s.sendWord(5);  // type index 5: "vx4fde__.x"
  EXPECT_EQ(s.receive(kImageOnLink.size()), kImageOnLink);
  EXPECT_TRUE(s.receiveUntilQuiet().empty());
  s.send(bytes("ok\n"));
  s.stopServer(42);
  EXPECT_EQ(s.waitExit(), 42);
  EXPECT_EQ(s.output(), "Booting Vorlix...\nok\n");
  EXPECT_EQ(s.errors(), "");
}

// The booter's length limits and the image's own edges: what the board receives.
TEST(Boot, WhatTheBoardReceives) {
  struct Case {
    const char* what;
    Bytes booter, image, onLink;
  } cases[] = {
      {"booter of 2 bytes", fill(2, 1), kImage, kImageOnLink},
      {"booter of 255 bytes", fill(255, 1), kImage, kImageOnLink},
      {"gap 0", kBooter, header(8, 3, 11, 2) + fill(5, 1),
       word(5) + word(8) + word(8) + fill(5, 1)},
      {"second length 0", kBooter, header(8, 3, 20, 0) + fill(3, 1) + fill(4, 9),
       word(12) + word(8) + word(8) + fill(3, 1) + Bytes(9, 0)},
      {"bytes behind the second section are not sent", kBooter,
       header(0, 2, 2, 2) + fill(4, 1) + bytes("tail"), word(4) + word(0) + word(0) + fill(4, 1)},
      {"sections longer than the file go out in full with zeros", kBooter,
       header(0, 8, 10, 4) + fill(3, 1), word(14) + word(0) + word(0) + fill(3, 1) + Bytes(11, 0)},
      {"sections of several blocks", kBooter,
       header(0, 100000, 100003, 70000) + pattern(100000, 1) + pattern(70000, 2),
       word(170003) + word(0) + word(0) + pattern(100000, 1) + Bytes(3, 0) + pattern(70000, 2)},
      {"negative lengths send nothing", kBooter, header(0, -5, 0, -1) + fill(4, 1),
       word(-1) + word(0) + word(0) + Bytes(5, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(c.booter);
    board.install.write("vx4fde__.x", text(c.image));
    ServerProcess s(board.options({}));
    EXPECT_EQ(s.receive(1 + c.booter.size()), bootMessage(c.booter));
    s.sendWord(5);
    EXPECT_EQ(s.receive(c.onLink.size()), c.onLink);
    EXPECT_TRUE(s.receiveUntilQuiet(100).empty());
    s.stopServer(3);
    EXPECT_EQ(s.waitExit(), 3);
    EXPECT_EQ(s.output(), "Booting Vorlix...\n");
  }
}

// The transputer type picks the image; option f overrides the choice, whatever the type.
TEST(Boot, TransputerTypeAndOptionFChooseTheImage) {
  struct Case {
    int32_t type;
    std::vector<std::string> args;
    std::string sent, warning;
  } cases[] = {
      {50, {}, "vx4fde__.x", ""},
      {59, {}, "vx4fde__.x", ""},
      {-30, {}, "vx8fd___.x", ""},
      {-1, {}, "vx2_____.x", ""},
      {1000,
       {"-f", "mine.x"},
       "mine.x",
       "warning: Booter program reports transputer type 1000, not known to server\n"},
      {5, {"-f", "mine.x"}, "mine.x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Board board;
    board.cwd.write("mine.x", text(Board::imageFor("mine.x")));
    ServerProcess s(board.options(c.args));
    EXPECT_EQ(s.receive(1 + kBooter.size()), bootMessage(kBooter));
    s.sendWord(c.type);
    EXPECT_EQ(s.receive(Board::onLinkFor(c.sent).size()), Board::onLinkFor(c.sent));
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);
    EXPECT_EQ(s.output(), "Booting Vorlix...\n");
    EXPECT_EQ(s.errors(), c.warning);
  }
}

// Every way the boot fails: what the screen shows, the exit code, and that the board got
// nothing beyond the point of failure.
TEST(Boot, Failures) {
  using Files = std::vector<std::pair<std::string, std::optional<std::string>>>;
  const std::nullopt_t removed = std::nullopt;
  const std::string booter = text(kBooter), missing = ": No such file or directory\n";
  const std::string tooShort = "error: Boot file is too short\n";
  const std::string tooLong = "error: Boot file is too long\n";
  const std::string badHeader = "error: Unrecognized header: ";
  // A board that does not answer the booter: what to check.
  const std::string noType =
      "error: Booter program doesnot report its transputer type\nvorlix: the board did not "
      "answer the booter: check that it is powered and its link connected, and that VORLIX_LINK "
      "names its link; without /r the board is not reset first; a Vorlix system that is running "
      "already is re-connected to without /r and /b\n";
  const std::string noImage = "error: No executable available for this transputer\n";
  auto unknown = [&](int type) {
    return "warning: Booter program reports transputer type " + std::to_string(type) +
           ", not known to server\n" + noImage;
  };
  struct Case {
    const char* what;
    Files files;  // written into the install directory, or removed
    std::vector<std::string> args;
    std::optional<int32_t> reply;  // none: the booter never answers
    bool booterSent;
    std::string output, errors;  // the notices on standard output, the messages on standard error
  } cases[] = {
      {"no booter", {{"bin/vxboot.x", removed}}, {}, 5, false, "", "vxboot.x" + missing},
      {"booter only in include and doc",
       {{"bin/vxboot.x", removed}, {"include/vxboot.x", booter}, {"doc/vxboot.x", booter}},
       {},
       5,
       false,
       "",
       "vxboot.x" + missing},
      {"empty booter", {{"bin/vxboot.x", ""}}, {}, 5, false, "", tooShort},
      {"booter of 1 byte", {{"bin/vxboot.x", "x"}}, {}, 5, false, "", tooShort},
      {"booter of 256 bytes", {{"bin/vxboot.x", std::string(256, 'x')}}, {}, 5, false, "", tooLong},
      {"no reply", {}, {}, std::nullopt, true, "<timeout>\n", noType},  // its line ended at exit
      {"type -55 has no image", {}, {}, -55, true, "", noImage},
      {"type 35 has no image", {}, {}, 35, true, "", noImage},
      {"type 60 is unknown", {}, {}, 60, true, "", unknown(60)},
      {"type -60 is unknown", {}, {}, -60, true, "", unknown(-60)},
      {"image missing", {{"vx4fde__.x", removed}}, {}, 5, true, "", "vx4fde__.x" + missing},
      {"option f names a missing file", {}, {"-f", "none.x"}, 5, true, "", "none.x" + missing},
      {"wrong header",
       {{"vx4fde__.x", text(Bytes{1, 2, 3, 4} + Bytes(16))}},
       {},
       5,
       true,
       "",
       badHeader + "02010403\n"},
      {"header cut short",
       {{"vx4fde__.x", text(field(20) + field(0))}},
       {},
       5,
       true,
       "",
       badHeader + "00000014\n"},
      {"empty image", {{"vx4fde__.x", ""}}, {}, 5, true, "", badHeader + "00000000\n"},
      // The image length would promise fewer bytes than the sections put on the link.
      {"overlapping sections",
       {{"vx4fde__.x", text(header(8, 6, 10, 4) + fill(10, 1))}},
       {},
       5,
       true,
       "",
       badHeader + "00000014: its sections overlap\n"},
      {"a second section before the first",
       {{"vx4fde__.x", text(header(100, 2, 0, 2) + fill(4, 1))}},
       {},
       5,
       true,
       "",
       badHeader + "00000014: its sections overlap\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    for (const auto& [name, content] : c.files) {
      if (content)
        board.install.write(name, *content);
      else
        std::filesystem::remove(board.install.file(name));
    }
    ServerProcess s(board.options(c.args));
    if (c.reply) s.sendWord(*c.reply);
    EXPECT_EQ(s.waitExit(), 1);
    EXPECT_EQ(s.receiveUntilQuiet(50), c.booterSent ? bootMessage(kBooter) : Bytes{});
    EXPECT_EQ(s.output(), "Booting Vorlix...\n" + c.output);
    // The message; the system's message of a file that does not open as it stands, then a
    // line of help of the host's own.
    const std::string& errors = s.errors();
    EXPECT_EQ(errors.substr(0, c.errors.size()), c.errors);
    if (c.errors.find(missing) == std::string::npos)
      EXPECT_EQ(errors, c.errors);
    else
      EXPECT_EQ(errors.substr(c.errors.size()).rfind("vorlix: the boot files are looked for", 0),
                0u)
          << errors;
  }
}

TEST(Boot, NoticeComesBeforeTheReportOfAMissingBooter) {
  Board board;
  std::filesystem::remove(board.install.file("bin/vxboot.x"));
  ServerOptions o = board.options({});
  o.pty = true;
  ServerProcess s(o);
  EXPECT_EQ(s.waitExit(), 1);
  const std::string& out = s.output();
  size_t notice = out.find("Booting Vorlix...");
  ASSERT_NE(notice, std::string::npos) << out;
  EXPECT_GT(out.find("vxboot.x: No such file or directory"), notice) << out;
}

// A board that stops taking bytes in the middle of the image: the rest is not sent, and
// the server goes on to serve the link once the board listens again.
TEST(Boot, TimeoutInTheImageLetsStartUpGoOn) {
  Board board;
  const size_t big = 8 << 20;  // far more than the link's buffers hold
  board.install.write(
      "vx4fde__.x",
      text(header(0, static_cast<int32_t>(big), static_cast<int32_t>(big), 1000) + Bytes(big, 7)));
  ServerProcess s(board.options({}));
  EXPECT_EQ(s.receive(1 + kBooter.size()), bootMessage(kBooter));
  s.sendWord(5);
  s.holdLink(true);
  ASSERT_TRUE(s.waitForOutput("<timeout>", 8000));
  s.holdLink(false);
  Bytes got = s.receiveUntilQuiet(300);
  EXPECT_GT(got.size(), 12u);
  EXPECT_LT(got.size(), 12 + big);
  s.send(bytes("served\n"));
  s.stopServer(9);
  EXPECT_EQ(s.waitExit(), 9);
  EXPECT_EQ(s.output(), "Booting Vorlix...\n<timeout>served\n");
}

// Whether a process has ended (it may wait to be reaped by init for a while).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t paren = line.rfind(')');
  return paren == std::string::npos || line.compare(paren, 3, ") Z") == 0;
}

// A break while the board boots ends the server at once, and the program on an exec: link
// (a shell and what it started) with it.
TEST(Boot, ABreakDuringTheBootLeavesNoLinkProgramRunning) {
  Board board;
  const std::string pidFile = board.cwd.file("pid");
  ServerOptions o = board.options({});
  o.link = false;
  o.env = {{"VORLIX_LINK", "exec:sleep 30 & echo $! > " + pidFile + "; wait"}};
  ServerProcess s(o);
  ASSERT_TRUE(s.waitForOutput("Booting Vorlix..."));
  std::string pid;
  for (int i = 0; i < 500 && (pid.empty() || pid.back() != '\n'); ++i) {
    ::usleep(10000);
    pid = board.cwd.read("pid");
  }
  ASSERT_FALSE(pid.empty());
  s.signal(SIGINT);
  EXPECT_EQ(s.waitExit(), 128 + SIGINT);
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = ended(std::stoi(pid));
    if (!gone) ::usleep(10000);
  }
  EXPECT_TRUE(gone) << "the link's program outlived the server";
}

// The board as a program on an exec: link. Each start is counted; the instance that is
// booted records what it received, reports type 5 and stops the server with code 42.
TEST(Boot, ResetRestartsTheProgramOnAnExecLink) {
  const std::string script =
      "echo start >> \"$1/starts\"\n"
      "n=$(wc -l < \"$1/starts\")\n"
      "echo $$ > \"$1/pid.$n\"\n"
      "head -c \"$2\" > \"$1/received.$n\"\n"
      "printf '\\005\\000\\000\\000'\n"
      "head -c \"$3\" >> \"$1/received.$n\"\n"
      "printf '\\377\\000\\052'\n"
      "sleep 10\n";
  const Bytes expected = bootMessage(kBooter) + kImageOnLink;
  struct Case {
    const char* option;
    std::string starts;
  } cases[] = {{"-r", "start\nstart\n"}, {"-b", "start\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Board board;
    board.install.write("vx4fde__.x", text(kImage));
    board.cwd.write("board.sh", script);
    ServerOptions o;
    o.link = false;
    o.cwd = board.cwd.path();
    o.args = {c.option, "-d", board.install.path()};
    o.env = {{"VORLIX_LINK", "exec:sh board.sh " + board.cwd.path() + " " +
                                 std::to_string(1 + kBooter.size()) + " " +
                                 std::to_string(kImageOnLink.size())}};
    ServerProcess s(o);
    EXPECT_EQ(s.waitExit(), 42);
    EXPECT_EQ(s.output(), "Booting Vorlix...\n");
    EXPECT_EQ(s.errors(), "");
    EXPECT_EQ(board.cwd.read("starts"), c.starts);
    std::string last = c.starts == "start\n" ? "received.1" : "received.2";
    EXPECT_EQ(board.cwd.read(last), text(expected));
    // No instance outlives the reset that replaced it or the server's end.
    for (int n = 1; n <= static_cast<int>(c.starts.size() / 6); ++n) {
      pid_t pid = std::stoi(board.cwd.read("pid." + std::to_string(n)));
      bool gone = false;
      for (int i = 0; i < 200 && !gone; ++i) {
        gone = ended(pid);
        if (!gone) ::usleep(10000);
      }
      EXPECT_TRUE(gone) << "instance " << n;
    }
  }
}

// A terminating signal that comes during the reset pulse ends the server in the pause that
// follows: the board is not let out of reset nor sent the booter. The program on the exec:
// link notes the reset that ends it and takes its time to go; the signal comes meanwhile, so
// that it is there when the pause begins.
TEST(Boot, ATerminatingSignalDuringTheResetPulseEndsTheServerInThePause) {
  const std::string script =
      "echo start >> \"$1/starts\"\n"
      "trap 'echo > \"$1/reset\"; sleep 0.8; exit 0' TERM\n"
      "while :; do sleep 0.05; done\n";
  Board board;
  board.cwd.write("board.sh", script);
  ServerOptions o;
  o.link = false;
  o.cwd = board.cwd.path();
  o.args = {"-r", "-d", board.install.path()};
  o.env = {{"VORLIX_LINK", "exec:sh board.sh " + board.cwd.path()}};
  ServerProcess s(o);
  bool reset = false;
  for (int i = 0; i < 1000 && !reset; ++i) {
    reset = std::filesystem::exists(board.cwd.file("reset"));
    if (!reset) ::usleep(2000);
  }
  ASSERT_TRUE(reset) << "the program was not ended by the reset";
  s.signal(SIGTERM);
  EXPECT_EQ(s.waitExit(), 128 + SIGTERM);
  EXPECT_EQ(board.cwd.read("starts"), "start\n") << "the board was let out of reset";
  EXPECT_EQ(s.output(), "");
}

}  // namespace
}  // namespace vx::test
