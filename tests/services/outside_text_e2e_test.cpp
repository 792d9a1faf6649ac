// Text from outside the server (a board's file name, a word of the command line, a setting's
// value) in the server's own messages, through the real binary: its control bytes show as
// visible escapes and never reach the terminal as themselves, on a pipe and on a terminal.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "services/exe_client.h"
#include "support/server_process.h"
#include "support/terminal_screen.h"

namespace vx::test {
namespace {

// A server with host failures of its own (see tests/faults): closing a file whose name ends
// in ".badclose" reports an I/O error, ".fullclose" a full disk, as a network file system may
// at the end.
ServerOptions withHostFaults(ServerOptions o) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env.emplace_back("LD_PRELOAD", VORLIX_HOST_FAULTS);
  o.env.emplace_back("ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") +
                                         "verify_asan_link_order=0");
  return o;
}

// The bytes from..to, leaving out those given.
std::string byteRange(int from, int to, const std::string& without = "") {
  std::string s;
  for (int b = from; b <= to; ++b)
    if (without.find(static_cast<char>(b)) == std::string::npos) s += static_cast<char>(b);
  return s;
}

// How a message shows bytes that are each on their own (none of them makes valid UTF-8 with
// its neighbour): printable ASCII as itself, every other byte as \xHH.
std::string shownBytes(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b <= 0x7E) {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

// What a server run shows on its standard error: the pipe's, or the terminal's.
std::string shownOnErrors(ServerProcess& s, bool pty) { return pty ? s.output() : s.errors(); }

TEST(OutsideText, EveryByteValueThroughEachMessageThatCarriesOutsideText) {
  // A file name can hold every byte but the separators (and a board's name is shorter than
  // 128 bytes: four names hold them all); a word or a setting every byte but 0.
  const std::string every = byteRange(1, 0xFF);
  auto name = [](int from, int to) { return "n" + byteRange(from, to, "/\\") + ".badclose"; };
  struct Case {
    const char* what;
    std::string bytes;
    std::string before, after;  // around the bytes in the message
    std::function<void(ServerOptions&, const std::string&)> setUp;
    bool board;  // the board creates a file of that name, which cannot be closed at the end
  } cases[] = {
      {"a board's file name at the end, bytes 1..63", name(1, 0x3F), "warning: cannot close ",
       ": Input/output error", nullptr, true},
      {"a board's file name at the end, bytes 64..127", name(0x40, 0x7F), "warning: cannot close ",
       ": Input/output error", nullptr, true},
      {"a board's file name at the end, bytes 128..191", name(0x80, 0xBF), "warning: cannot close ",
       ": Input/output error", nullptr, true},
      {"a board's file name at the end, bytes 192..255", name(0xC0, 0xFF), "warning: cannot close ",
       ": Input/output error", nullptr, true},
      {"an option word", every, "vorlix: --", " is not an option",
       [](ServerOptions& o, const std::string& b) { o.args = {"--" + b}; }, false},
      {"an option's value", every, "error: Illegal size: ", "",
       [](ServerOptions& o, const std::string& b) {
         o.args = {"/m", b};
       },
       false},
      {"a setting's value", every, "error: bad VORLIX_DRIVES value '", "'",
       [](ServerOptions& o, const std::string& b) {
         o.env.push_back({"VORLIX_DRIVES", b});
       },
       false},
  };
  for (const Case& c : cases) {
    for (bool pty : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (pty ? ", terminal" : ", pipe"));
      TempDir dir;
      ServerOptions o{.pty = pty, .cwd = dir.path()};
      if (c.setUp) c.setUp(o, c.bytes);
      if (c.board) o = withHostFaults(o);
      ServerProcess s(o);
      if (c.board) {
        ExeClient exe(s);
        Opened f = exe.create(c.bytes, 4);
        ASSERT_EQ(f.error, 0);
        EXPECT_EQ(exe.write(f.handle, "x"), 0);
        s.stopServer(0);
        EXPECT_EQ(s.waitExit(), 0);
      } else {
        EXPECT_EQ(s.waitExit(), 1);
      }
      const std::string shown = shownOnErrors(s, pty);
      EXPECT_NE(shown.find(c.before + shownBytes(c.bytes) + c.after), std::string::npos)
          << testing::PrintToString(shown);
      // Not a byte of it reached the screen as it came: the pipe holds printable text and
      // line ends alone; on the terminal, the message's lines do.
      std::string lines = shown;
      if (pty) {
        const size_t at = shown.find(c.before);
        ASSERT_NE(at, std::string::npos);
        lines = shown.substr(at, shown.find('\r', at) - at);
      }
      for (char ch : lines)
        EXPECT_TRUE((ch >= 0x20 && ch <= 0x7E) || ch == '\n') << testing::PrintToString(lines);
    }
  }
}

// A name of the board made of a title, the alternate screen, mouse reporting, bracketed paste
// and a clipboard write, on a small file system that the board fills up, whose close fails at
// the end (as a network file system's does when its disk is full), is read on the terminal as
// the name it is: the terminal shows the escapes, and none of the sequences reaches it.
TEST(OutsideText, AHostileNameInTheMessageAtTheEndIsShownNotObeyed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  TempDir dir;
  const std::string small = dir.file("small");
  ::mkdir(small.c_str(), 0700);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "no tmpfs could be mounted here";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  const std::string name =
      "\x1B]2;title\x07\x1B[?1049h\x1B[?1000h\x1B[?2004h\x1B]52;c;ZXZpbA==\x07.fullclose";
  ServerProcess s(withHostFaults({.env = {{"VORLIX_DRIVES", "D=" + small}},
                                  .pty = true,
                                  .rows = 25,
                                  .columns = 200,
                                  .cwd = dir.path()}));
  ExeClient exe(s);
  Opened f = exe.create("D:\\" + name, 4);
  ASSERT_EQ(f.error, 0);
  EXPECT_EQ(exe.write(f.handle, std::string(100000, 'x')), 28);  // the disk is full
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  TerminalScreen screen(25, 200);
  screen.feed(s.output());
  EXPECT_TRUE(screen.shows(
      "warning: cannot close D:\\\\x1B]2;title\\x07\\x1B[?1049h\\x1B[?1000h\\x1B[?2004h"
      "\\x1B]52;c;ZXZpbA==\\x07.fullclose: No space left on device"))
      << testing::PrintToString(s.output());
  for (const char* sequence : {"\x1B]2;", "\x1B[?1049h", "\x1B[?1000h", "\x1B[?2004h", "\x1B]52;"})
    EXPECT_EQ(s.output().find(sequence), std::string::npos) << testing::PrintToString(sequence);
}

}  // namespace
}  // namespace vx::test
