// The command line seen from a user's shell: option errors, usage, banner and warnings,
// through the real binary.

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/protocol.h"
#include "startup/options.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

const char* const kUsage =
    "                                    Vorlix\n"
    "\n"
    "Host server for the Vorlix Forth system on Linux\n"
    "\n"
    "\n"
    "Usage: vorlix [/?] [/h]\n"
    "     /?       Print this help\n"
    "     /h       Print this help\n"
    "or: vorlix [/b] [/d dir] [/f file] [/g size] [/i] [/m size] [/p port] [/r] [/s port] "
    "[/v mode] [cmds...]\n"
    "     No /r and no /b means reconnect to Vorlix\n"
    "     /b       boot Vorlix\n"
    "     /d dir   Use dir as the install directory\n"
    "     /f file  Use file as the Vorlix binary\n"
    "     /g size  Expand the dictionary space of Vorlix by <size> bytes\n"
    "     /i       Perform 'INCLUDE VORLIX.PRF' after starting Vorlix\n"
    "     /m size  Specify the memory of the transputer to be <size> bytes\n"
    "     /p port  Choose data link and system services addresses\n"
    "     /r       Reset and boot Vorlix\n"
    "     /s port  Choose system services address\n"
    "     /v mode  Set SVGA mode (0..4)\n"
    "     cmds     Vorlix commands\n";

const char* const kBanner =
    "                                    Vorlix\n"
    "\n"
    "Host server for the Vorlix Forth system on Linux\n"
    "Re-connecting...\n";

TEST(CommandLine, UsageForQuestionMarkAndH) {
  for (const char* option : {"-?", "/H", "-h"}) {
    ServerProcess s({.args = {option, "-x"}});
    EXPECT_EQ(s.waitExit(), 0) << option;
    EXPECT_EQ(s.output(), kUsage) << option;
  }
}

// --help and --version come before the option rules; -? and -h before them keep theirs, and
// a value of an option is never taken for them.
TEST(CommandLine, HelpAndVersionAsALinuxUserTypesThem) {
  const std::string version =
      "Vorlix server version " VORLIX_VERSION ", compiled using " VORLIX_COMPILER "\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string begins;  // the output begins so
    bool settings;       // and goes on with the table of the settings
  } cases[] = {
      {{"--help"}, 0, kUsage, true},
      {{"-r", "-m", "1M", "--help", "-x"}, 0, kUsage, true},
      {{"-x", "--help"}, 0, kUsage, true},
      {{"--version"}, 0, version, false},
      {{"/b", "--version", "--help"}, 0, version, false},
      {{"-?", "--version"}, 0, kUsage, false},
      {{"-h", "--help"}, 0, kUsage, false},
      {{"-d", "--help", "-x"}, 1, "error: Unknown command line option: -x\n", false},
      {{"--helpme"},
       1,
       "error: Options must be a single character\nvorlix: --helpme is not an option: an option "
       "is one letter after / or -, such as /r; vorlix --help lists the options\n",
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string marker = dir.file("touched");
    ServerProcess s(
        {.args = c.args, .env = {{"VORLIX_LINK", "exec:touch " + marker}}, .link = false});
    EXPECT_EQ(s.waitExit(), c.code) << c.args[0];
    // The usage and the version on standard output, an error on standard error.
    const std::string& out = c.code == 0 ? s.output() : s.errors();
    if (c.code != 0) {
      EXPECT_EQ(s.output(), "") << c.args[0];
    }
    ASSERT_EQ(out.substr(0, c.begins.size()), c.begins) << c.args[0];
    std::string rest = out.substr(c.begins.size());
    if (c.settings) {
      for (const char* setting :
           {"VORLIX_LINK", "VORLIX_CHARSET", "VORLIX_VIDEO", "VORLIX_SNAPSHOT", "VORLIX_DRIVES",
            "VORLIX_TRACE", "VORLIX_HOTKEY", "NO_COLOR", "COMSPEC"})
        EXPECT_NE(rest.find(setting), std::string::npos) << setting;
      EXPECT_NE(rest.find("The window's\nclose button ends it as a hang-up does (exit code 129)"),
                std::string::npos);
      EXPECT_EQ(rest.substr(rest.size() - 15), "See vorlix(1).\n");
    } else {
      EXPECT_EQ(rest, "") << c.args[0];
    }
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the link was opened for " << c.args[0];
  }
}

TEST(CommandLine, FaultyOptionsEndTheServerBeforeTheLinkIsTouched) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-x", "-?"}, "error: Unknown command line option: -x\n"},
      // A word that is no option: the message, then what it was likely meant to be.
      {{"-ddir"},
       "error: Options must be a single character\nvorlix: -ddir: the value of an option is the "
       "next word, as in -d dir; vorlix --help lists the options\n"},
      {{"-"},
       "error: Options must be a single character\nvorlix: '-': an option is one letter after / "
       "or -, such as /r; vorlix --help lists the options\n"},
      {{"--foo", "-r"},
       "error: Options must be a single character\nvorlix: --foo is not an option: an option is "
       "one letter after / or -, such as /r; vorlix --help lists the options\n"},
      {{"-d"}, "error: Directory name expected after -d\n"},
      {{"-b", "/F"}, "error: File name expected after /F\n"},
      {{"-m"}, "error: Size expected after -m\n"},
      {{"-p"}, "error: Port address expected after -p\n"},
      {{"-v"}, "error: SVGA mode expected after -v\n"},
      {{"-m", "64kb"}, "error: Illegal size: 64kb\n"},
      {{"-g", "0"}, "error: Illegal size: 0\n"},
      {{"-g", "$"}, "error: Illegal size: $\n"},
      {{"-m", "1x"}, "error: Illegal size: 1x\n"},
      {{"-p", "0"}, "error: Illegal port address: 0\n"},
      {{"-p", "10000"}, "error: Illegal port address: 10000\n"},
      {{"-s", "-10"}, "error: Illegal port address: -10\n"},
      {{"-p", "2x"}, "error: Illegal port address: 2x\n"},
      {{"-v", "5"}, "error: Illegal SVGA mode: 5\n"},
      {{"-v", "-1"}, "error: Illegal SVGA mode: -1\n"},
      {{"-b", "-q", "-?"}, "error: Unknown command line option: -q\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string marker = dir.file("touched");
    // A link that would leave a mark if it were ever opened.
    ServerProcess s(
        {.args = c.args, .env = {{"VORLIX_LINK", "exec:touch " + marker}}, .link = false});
    EXPECT_EQ(s.waitExit(), 1) << c.args[0];
    EXPECT_EQ(s.errors(), c.message);
    EXPECT_EQ(s.output(), "") << c.message;
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the link was opened for " << c.message;
  }
}

TEST(CommandLine, GoodValuesAreAccepted) {
  // Each of these starts the server, which re-connects; the stop request ends it.
  const std::vector<std::vector<std::string>> good = {
      {"-p", "200"}, {"-s", "0x300"}, {"-v", "abc"}, {"-v", "4"},
      {"-d", "-b"},  {"-f", "x.x"},   {"/I"},        {"-m", "010"},
  };
  for (const auto& args : good) {
    ServerProcess s({.args = args});
    s.stopServer(3);
    EXPECT_EQ(s.waitExit(), 3) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

TEST(CommandLine, ReconnectingPrintsWarningsThenTheBanner) {
  ServerProcess s({.args = {"-i", "-g", "64k", "-m", "1M", "WORDS"}});
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  // The warnings on standard error, the banner on standard output.
  EXPECT_EQ(s.errors(), std::string("warning: /m 1048576 option is ignored\n"
                                    "warning: /g 65536 option is ignored\n"
                                    "warning: /i options are ignored\n"));
  EXPECT_EQ(s.output(), kBanner);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

TEST(CommandLine, SizesBeyondThirtyTwoBitsAreReadAsTheLargestLong) {
  struct Case {
    const char* size;
    const char* warning;
  } cases[] = {
      {"0xFFFFFFFF", "warning: /m 2147483647 option is ignored\n"},
      {"4294967296", "warning: /m 2147483647 option is ignored\n"},
      {"$100000000", "warning: /m 2147483647 option is ignored\n"},
      {"-4294967296", "warning: /m -2147483648 option is ignored\n"},
      {"0x7FFFFFFF", "warning: /m 2147483647 option is ignored\n"},
  };
  for (const Case& c : cases) {
    ServerProcess s({.args = {"-m", c.size}});
    ASSERT_TRUE(s.waitForOutput("Re-connecting...\n")) << c.size << ": " << s.output();
    EXPECT_EQ(s.errors(), c.warning) << c.size;
    EXPECT_EQ(s.output(), kBanner) << c.size;
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);
  }
}

// Re-connecting to a board that never answers: after about 5 seconds one line on standard
// error says so and how to boot it; the server goes on waiting. A board that has spoken gets
// no such line.
TEST(CommandLine, ABoardThatNeverAnswersGetsAHintOnce) {
  const std::string hint =
      "vorlix: no board has answered yet; /r resets and boots it (without /r or /b the server "
      "waits for a Vorlix system that is already running)\n";
  ServerProcess spoken({});
  spoken.send({'x'});
  ASSERT_TRUE(spoken.waitForOutput("Re-connecting...\nx"));
  ServerProcess silent({});
  ASSERT_TRUE(silent.waitForErrors(hint, 9000)) << silent.errors();
  silent.send({'A'});
  ASSERT_TRUE(silent.waitForOutput("Re-connecting...\nA"));
  silent.stopServer(0);
  EXPECT_EQ(silent.waitExit(), 0);
  EXPECT_EQ(silent.errors(), hint);
  EXPECT_EQ(silent.output(), std::string(kBanner) + "A\n");
  spoken.stopServer(0);
  EXPECT_EQ(spoken.waitExit(), 0);
  EXPECT_EQ(spoken.errors(), "");
}

// Negative sizes are taken as the command line's rules say, with a warning of what the Forth
// system is then told.
TEST(CommandLine, NegativeSizesAreTakenWithAWarning) {
  ServerProcess s({.args = {"-b", "-d", VORLIX_SOURCE_DIR "/demo", "-m", "-5", "-g", "-1k"}});
  ASSERT_TRUE(s.waitForOutput("Booting Vorlix...\n"));
  s.closeLink();
  EXPECT_EQ(s.waitExit(), 1);
  EXPECT_EQ(s.errors().rfind("warning: /m -5 is a negative size: the Forth system is told that "
                             "its memory ends at $7FFFFFFB\n"
                             "warning: /g -1024 is a negative size: the Forth system is asked to "
                             "grow by $FFFFFC00 bytes\n",
                             0),
            0u)
      << s.errors();
}

TEST(CommandLine, BadLinkSettingIsAnErrorNamingIt) {
  ServerProcess s({.env = {{"VORLIX_LINK", "serial:/dev/x"}}, .link = false});
  EXPECT_EQ(s.waitExit(), 1);
  EXPECT_NE(s.errors().find("error: bad VORLIX_LINK value 'serial:/dev/x'"), std::string::npos)
      << s.errors();
}

TEST(CommandLine, BadEnvironmentSettingsEndTheServerBeforeTheLinkIsTouched) {
  struct Case {
    const char* name;
    const char* value;
    std::string message;
  } cases[] = {
      {"VORLIX_CHARSET", "latin1",
       "error: bad VORLIX_CHARSET value 'latin1': expected raw or cp437\n"},
      {"VORLIX_DRIVES", "D:/srv",
       "error: bad VORLIX_DRIVES value 'D:/srv': expected entries like A=/mnt/floppy separated "
       "by ';'\n"},
      {"VORLIX_DRIVES", "D=/nonexistent",
       "error: bad VORLIX_DRIVES value 'D=/nonexistent': /nonexistent (drive D) does not exist\n"},
      {"VORLIX_DRIVES", "D=/etc/hostname",
       "error: bad VORLIX_DRIVES value 'D=/etc/hostname': /etc/hostname (drive D) is not a "
       "directory\n"},
      {"VORLIX_DRIVES", "D=/tmp;A=/;d=/srv",
       "error: bad VORLIX_DRIVES value 'D=/tmp;A=/;d=/srv': drive D is given twice\n"},
      {"COLUMNS", "abc",
       "error: bad COLUMNS value 'abc': expected the number of columns of the screen, such as "
       "80\n"},
      {"LINES", "-3",
       "error: bad LINES value '-3': expected the number of lines of the screen, such as 25\n"},
      {"VORLIX_LINKOPS_OPEN_TIMEOUT", "0.05",
       "error: bad VORLIX_LINKOPS_OPEN_TIMEOUT value '0.05': expected the seconds that a linkops "
       "adapter has to answer the open, from 0.1 to 600, such as 5\n"},
      {"VORLIX_LINKOPS_OPEN_TIMEOUT", "5s",
       "error: bad VORLIX_LINKOPS_OPEN_TIMEOUT value '5s': expected the seconds that a linkops "
       "adapter has to answer the open, from 0.1 to 600, such as 5\n"},
      {"VORLIX_VIDEO", "screen", "error: bad VORLIX_VIDEO value 'screen': use window or none\n"},
      {"VORLIX_SCREEN", "full",
       "error: bad VORLIX_SCREEN value 'full': use terminal, window or web\n"},
      // The tests' VORLIX_VIDEO is none, which the whole screen in the window cannot go with.
      {"VORLIX_SCREEN", "window",
       "error: VORLIX_SCREEN=window shows the whole screen in the window: it cannot go with "
       "VORLIX_VIDEO=none\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string marker = dir.file("touched");
    ServerProcess s(
        {.env = {{"VORLIX_LINK", "exec:touch " + marker}, {c.name, c.value}}, .link = false});
    EXPECT_EQ(s.waitExit(), 1) << c.name;
    EXPECT_EQ(s.errors(), c.message);
    EXPECT_EQ(s.output(), "") << c.name;
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the link was opened for " << c.name;
    // The usage, the help and the version need no setting: a bad one does not keep them.
    for (const char* ask : {"--help", "--version", "/?"}) {
      ServerProcess h({.args = {ask}, .env = {{c.name, c.value}}, .link = false});
      EXPECT_EQ(h.waitExit(), 0) << c.name << " " << ask;
      EXPECT_EQ(h.errors().find("error:"), std::string::npos) << c.name << " " << ask;
    }
  }
}

TEST(StartupCommands, ALongCommandLineReachesTheBoardWhole) {
  const std::string first(700, 'A');
  ServerProcess s({.args = {first, "B"}});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  const std::string expected = first + " B\r";
  std::vector<uint8_t> requests;
  for (size_t i = 0; i < expected.size(); ++i)
    requests = requests + std::vector<uint8_t>{service::kEscape, service::kTerm, term::kReadKey};
  s.send(requests);
  std::string keys;
  for (size_t i = 0; i < expected.size(); ++i) keys += static_cast<char>(s.receiveWord());
  EXPECT_EQ(keys, expected);
  s.request(service::kTerm, term::kKeyAvailable);
  EXPECT_EQ(s.receiveWord(), 0);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

TEST(StartupCommands, TextsInTheirOrder) {
  struct Case {
    Settings settings;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{.boot = true, .memorySize = 0x100000}, "$80100000 TP0 ! INIT-MEM\r"},
      {{.boot = true, .growSize = 0x10000}, "$10000 GROW\r\r"},
      {{.boot = true, .include = true, .memorySize = 0x100000, .growSize = 0x10000},
       "$80100000 TP0 ! INIT-MEM\r$10000 GROW\r\rINCLUDE VORLIX.PRF\r"},
      {{.boot = true, .memorySize = -0x100000}, "$7FF00000 TP0 ! INIT-MEM\r"},
      // Without boot only the cmds are fed.
      {{.include = true, .memorySize = 5, .cmds = {"WORDS"}}, "WORDS\r"},
      {{.cmds = {"1", "2", "+", "."}}, "1 2 + .\r"},
      {{.cmds = {"WORDS", "-1"}}, "WORDS -1\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(startupCommands(c.settings), c.text);
}

}  // namespace
}  // namespace vx::test
