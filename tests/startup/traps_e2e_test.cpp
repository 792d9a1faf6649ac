// Mistakes that users made, and what the server tells them: each ends it with one clear
// message that names what to do, before the board sees a byte.

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <string>

#include "support/server_process.h"

namespace vx::test {
namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A command that only the shell can judge: the shell's own complaint, once, and one line of
// the server's, instead of a reset connection.
TEST(Traps, AnExecLinkWhoseProgramCannotStart) {
  ServerProcess s({.args = {"-r", "-d", VORLIX_SOURCE_DIR "/demo"},
                   .env = {{"VORLIX_LINK", "exec:true && no-such-board-program"}},
                   .link = false});
  EXPECT_EQ(s.waitExit(), 1);
  // The shell's complaint and the server's line, both on standard error, the server's last.
  const std::string line =
      "error: the link program could not be started: the shell found no program for 'true "
      "&& no-such-board-program' (VORLIX_LINK=exec:COMMAND; is it on the PATH?)\n";
  const std::string& errors = s.errors();
  ASSERT_GE(errors.size(), line.size()) << errors;
  EXPECT_EQ(errors.substr(errors.size() - line.size()), line);
  EXPECT_EQ(count(errors.substr(0, errors.size() - line.size()), "no-such-board-program"), 1u)
      << errors;
  EXPECT_EQ(s.output(), "");
}

// A link program that ends by itself: the server says so, with its exit status or its
// signal, booting or re-connecting, instead of what the socket saw of it.
TEST(Traps, AnExecLinkWhoseProgramEnds) {
  struct Case {
    const char* command;
    const char* line;
  } cases[] = {
      {"true", "error: the link program 'true' ended (exit status 0)\n"},
      {"false", "error: the link program 'false' ended (exit status 1)\n"},
      {"kill -9 $$", "error: the link program 'kill -9 $$' was ended by signal 9 (Killed)\n"},
  };
  for (const Case& c : cases)
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-r", "-d", VORLIX_SOURCE_DIR "/demo"},
          std::vector<std::string>{}}) {
      ServerProcess s({.args = args,
                       .env = {{"VORLIX_LINK", std::string("exec:") + c.command}},
                       .stdinText = "",
                       .link = false});
      EXPECT_EQ(s.waitExit(), 1) << c.command;
      EXPECT_EQ(s.errors(), c.line) << c.command << (args.empty() ? "" : " -r");
    }
}

// A link path that is neither the link driver's device nor a tty: what it is, and what is
// expected there.
TEST(Traps, ALinkPathThatIsNoLinkDevice) {
  TempDir dir;
  dir.write("notes.txt", "x");
  const std::string expected =
      "; VORLIX_LINK=/dev/... takes the Linux link driver's device (such as /dev/link0, the "
      "character device 24:0) or a USB or serial link adapter's tty (such as /dev/ttyUSB0)\n";
  struct Case {
    std::string path;
    std::vector<std::string> args;
    std::string is;
  } cases[] = {
      {"/dev/null", {"-r", "-d", VORLIX_SOURCE_DIR "/demo"}, "the character device 1:3"},
      {"/dev/zero", {}, "the character device 1:5"},
      {dir.file("notes.txt"), {"-r", "-d", VORLIX_SOURCE_DIR "/demo"}, "a regular file"},
  };
  for (const Case& c : cases) {
    ServerProcess s(
        {.args = c.args, .env = {{"VORLIX_LINK", c.path}}, .stdinText = "", .link = false});
    EXPECT_EQ(s.waitExit(), 1) << c.path;
    EXPECT_EQ(s.errors(), "error: the link " + c.path +
                              " is neither a link driver's device nor a tty: it is " + c.is +
                              expected)
        << c.path;
  }
}

#ifdef SYS_ioperm
// The ISA link adapter where the kernel refuses I/O port access, and where it has none.
TEST(Traps, TheIsaAdapterWithoutPortAccess) {
  struct Case {
    int error;
    std::string begins;
  } cases[] = {
      {EPERM,
       "error: no access to the link adapter's I/O ports (Operation not permitted): it needs "
       "root or CAP_SYS_RAWIO; set VORLIX_LINK"},
      {ENOSYS,
       "error: this kernel gives no program access to I/O ports (ioperm: Function not "
       "implemented), so the ISA link adapter (VORLIX_LINK=b004, the default) cannot be used "
       "here; set VORLIX_LINK"},
  };
  for (const Case& c : cases) {
    ServerProcess s({.env = {{"VORLIX_LINK", "b004"}},
                     .link = false,
                     .failingSyscalls = {{SYS_ioperm, c.error}, {SYS_iopl, c.error}}});
    EXPECT_EQ(s.waitExit(), 1) << c.error;
    EXPECT_EQ(s.errors().substr(0, c.begins.size()), c.begins) << s.errors();
    EXPECT_EQ(count(s.errors(), "\n"), 1u) << s.errors();
  }
}
#endif

// The message of a boot file that does not open stays as it is; the help follows on a line
// of its own.
TEST(Traps, MissingBootFilesSayWhereTheyWereLookedFor) {
  TempDir empty;
  ServerProcess s({.args = {"-r", "-d", empty.path()},
                   .env = {{"VORLIX_LINK", "exec:" VORLIX_BOARD_BIN}},
                   .cwd = empty.path(),
                   .link = false});
  EXPECT_EQ(s.waitExit(), 1);
  EXPECT_EQ(s.output(), "Booting Vorlix...\n");
  EXPECT_EQ(s.errors(),
            "vxboot.x: No such file or directory\n"
            "vorlix: the boot files are looked for in the current directory and in "
            "the install directory " +
                empty.path() +
                " (and its bin); give the directory that holds them "
                "with /d DIR\n");
}

}  // namespace
}  // namespace vx::test
