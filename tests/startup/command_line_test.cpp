// The command line seen from a user's shell: option errors, usage, banner and warnings,
// through the real binary.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "core/protocol.h"
#include "platform/link/link_factory.h"
#include "startup/options.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

// Starts the server with chosen arguments and environment settings, and checks its exit code,
// standard output and standard error apart. Several tests whose runs must end before the link
// opens give it a link command that creates a marker file, so a missing marker shows that the link
// was left alone. Runs that get going are waited for by a line of their output, then ended by a
// stop request, whose number comes back as the exit code, or by closing the link. The last test
// calls startupCommands directly and needs no process.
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

// The output of a plain reconnect, compared whole, so nothing else may be printed on standard
// output before the board speaks. A boot ends with another line, "Booting Vorlix...", and does not
// match it.
const char* const kBanner =
    "                                    Vorlix\n"
    "\n"
    "Host server for the Vorlix Forth system on Linux\n"
    "Re-connecting...\n";

// The names of the environment variables that the server's settings are read from, as the
// source that reads them has them; not those of other programs (PATH, sudo's, SDL's), nor
// the display's, which --help names in the row of VORLIX_VIDEO.
std::set<std::string> settingsRead() {
  std::ifstream file(VORLIX_SOURCE_DIR "/platform/settings/host_settings.cpp");
  std::stringstream text;
  text << file.rdbuf();
  const std::set<std::string> others = {"PATH",    "SUDO_UID",        "SUDO_GID",
                                        "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
  std::set<std::string> names;
  // Each value("NAME") or getenv("NAME") of the source (std::regex would do, but GCC 12 warns
  // of its own code under -O2).
  const std::string source = text.str();
  for (const std::string call : {"value(\"", "getenv(\""}) {
    for (size_t at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
      const size_t start = at + call.size();
      size_t end = start;
      while (end < source.size() &&
             (std::isupper(static_cast<unsigned char>(source[end])) || source[end] == '_'))
        ++end;
      if (end > start && source.compare(end, 2, "\")") == 0) {
        const std::string name = source.substr(start, end - start);
        if (!others.count(name)) names.insert(name);
      }
    }
  }
  EXPECT_GT(names.size(), 1u) << "no settings found in the source";
  return names;
}

// The rows of the settings' table in --help: each begins with two blanks and a name, and
// goes on in lines indented further.
std::vector<std::string> settingRows(const std::string& help) {
  std::vector<std::string> rows;
  std::istringstream lines(help.substr(0, help.find("\n\n", help.find("Settings"))));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ')
      rows.push_back(line);
    else if (!rows.empty() && line.rfind("   ", 0) == 0)
      rows.back() += "\n" + line;
  }
  EXPECT_GT(rows.size(), 1u) << help;
  return rows;
}

// The -x after each help option would be an error if it were looked at. Exit code 0 and the bare
// usage show that the first help option ends the reading of the line; in the reverse order, -x -?,
// the error wins.
TEST(CommandLine, UsageForQuestionMarkAndH) {
  for (const char* option : {"-?", "/H", "-h"}) {
    ServerProcess s({.args = {option, "-x"}});
    EXPECT_EQ(s.waitExit(), 0) << option;
    EXPECT_EQ(s.output(), kUsage) << option;
  }
}

// --help and --version act where they come, once every option before them was sound: the
// first faulty option ends the server; -? and -h before them keep theirs, and a value of an
// option is never taken for them.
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
      {{"-x", "--help"},
       1,
       "error: Unknown command line option: -x\nvorlix: -x: no such option; vorlix --help lists "
       "the options\n",
       false},
      {{"-x", "--version"},
       1,
       "error: Unknown command line option: -x\nvorlix: -x: no such option; vorlix --help lists "
       "the options\n",
       false},
      {{"-rx", "--help"},
       1,
       "error: Options must be a single character\nvorlix: -rx: an option is one letter after / "
       "or -, such as /r; vorlix --help lists the options\n",
       false},
      {{"-m", "abc", "--version"}, 1, "error: Illegal size: abc\n", false},
      {{"-d", "/nowhere", "--help"}, 0, kUsage, true},
      {{"--version"}, 0, version, false},
      {{"/b", "--version", "--help"}, 0, version, false},
      {{"-?", "--version"}, 0, kUsage, false},
      {{"-h", "--help"}, 0, kUsage, false},
      {{"-d", "--help", "-x"},
       1,
       "error: Unknown command line option: -x\nvorlix: -x: no such option; vorlix --help lists "
       "the options\n",
       false},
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
      // Every setting that the server reads has a row, and every row names its default.
      for (const std::string& setting : settingsRead())
        EXPECT_NE(rest.find("\n  " + setting), std::string::npos) << setting;
      for (const std::string& row : settingRows(rest))
        EXPECT_NE(row.find("default"), std::string::npos) << row;
      EXPECT_NE(rest.find("VORLIX_VIDEO     window or none: graphics in a window, or in memory "
                          "only (default:\n                   window when DISPLAY or "
                          "WAYLAND_DISPLAY is set, else none)\n"),
                std::string::npos)
          << rest;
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
      {{"-x", "-?"},
       "error: Unknown command line option: -x\nvorlix: -x: no such option; vorlix --help lists "
       "the options\n"},
      {{"/x"},
       "error: Unknown command line option: /x\nvorlix: /x: no such option; vorlix --help lists "
       "the options\n"},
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
      {{"-b", "-q", "-?"},
       "error: Unknown command line option: -q\nvorlix: -q: no such option; vorlix --help lists "
       "the options\n"},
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

// An option that takes a value takes the next word whatever it looks like: in -d -b the directory
// is named -b. A mode that is no number, abc, is let through, although 5 and -1 are refused.
TEST(CommandLine, GoodValuesAreAccepted) {
  // Each of these starts the server, which re-connects; the stop request ends it.
  const std::vector<std::vector<std::string>> good = {
      {"-p", "200"}, {"-s", "0x300"}, {"-v", "abc"}, {"-v", "4"},
      {"-d", "-b"},  {"-f", "x.x"},   {"/I"},        {"-m", "010"},
  };
  for (const auto& args : good) {
    ServerProcess s({.args = args});
    // 3 is neither the 0 of a help or version run nor the 1 of a refused option, so getting it
    // back shows that the server was really running.
    s.stopServer(3);
    EXPECT_EQ(s.waitExit(), 3) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

TEST(CommandLine, ReconnectingPrintsWarningsThenTheBanner) {
  // The options are given in the order i, g, m, but the warnings come in the fixed order m, g, i.
  // They show the sizes worked out: 64k is 65536 and 1M is 1048576. WORDS is a command and gets no
  // warning.
  ServerProcess s({.args = {"-i", "-g", "64k", "-m", "1M", "WORDS"}});
  // The warnings are printed before the banner, so its last line is the sign that they can be
  // compared.
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  // The warnings on standard error, the banner on standard output.
  EXPECT_EQ(s.errors(), std::string("warning: /m 1048576 option is ignored\n"
                                    "warning: /g 65536 option is ignored\n"
                                    "warning: /i options are ignored\n"));
  EXPECT_EQ(s.output(), kBanner);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// Sizes are held at the ends of a signed 32-bit number and do not wrap. Wrapped, 0xFFFFFFFF would
// become -1 and 4294967296 would become 0, which is refused as illegal. The row $100000000 also
// shows that $ means hexadecimal: read as decimal it would fit and be shown unchanged. 0x7FFFFFFF
// is the largest value that needs no cutting.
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
  // This server is started first and left running while the silent one waits for its hint. It has
  // then lived longer than the hint takes, which gives the check of its empty standard error at
  // the end its meaning.
  ServerProcess spoken({});
  spoken.send({'x'});
  ASSERT_TRUE(spoken.waitForOutput("Re-connecting...\nx"));
  ServerProcess silent({});
  // The limit of 9000 milliseconds leaves room above the 5 seconds or so that the hint takes on a
  // busy machine.
  ASSERT_TRUE(silent.waitForErrors(hint, 9000)) << silent.errors();
  // A byte sent after the hint must still be shown: the hint does not end the wait for the board.
  silent.send({'A'});
  ASSERT_TRUE(silent.waitForOutput("Re-connecting...\nA"));
  silent.stopServer(0);
  EXPECT_EQ(silent.waitExit(), 0);
  // Compared whole after the exit, so a second hint, or any other message, would fail here.
  EXPECT_EQ(silent.errors(), hint);
  // The board sent only the A. The line feed after it comes from the server as it ends, so that
  // the shell's prompt starts on a new line.
  EXPECT_EQ(silent.output(), std::string(kBanner) + "A\n");
  spoken.stopServer(0);
  EXPECT_EQ(spoken.waitExit(), 0);
  EXPECT_EQ(spoken.errors(), "");
}

// Negative sizes are taken as the command line's rules say, with a warning of what the Forth
// system is then told.
TEST(CommandLine, NegativeSizesAreTakenWithAWarning) {
  // Memory starts at $80000000, so a size of -5 ends it at $7FFFFFFB. -1k is -1024, which as an
  // unsigned 32-bit number is $FFFFFC00.
  ServerProcess s({.args = {"-b", "-d", VORLIX_SOURCE_DIR "/demo", "-m", "-5", "-g", "-1k"}});
  ASSERT_TRUE(s.waitForOutput("Booting Vorlix...\n"));
  s.closeLink();
  EXPECT_EQ(s.waitExit(), 1);
  // rfind from position 0 can match only at the very start, so this asks that standard error begin
  // with the two warnings. What the closed link adds after them is left open.
  EXPECT_EQ(s.errors().rfind("warning: /m -5 is a negative size: the Forth system is told that "
                             "its memory ends at $7FFFFFFB\n"
                             "warning: /g -1024 is a negative size: the Forth system is asked to "
                             "grow by $FFFFFC00 bytes\n",
                             0),
            0u)
      << s.errors();
}

// Numbers beyond 32 bits are cut as the command line's rules say, with a warning of what the
// Forth system is then told; a size that fits gets none.
TEST(CommandLine, SizesBeyondThirtyTwoBitsAreTakenWithAWarningWhenBooting) {
  struct Case {
    std::vector<std::string> size;
    std::string warnings;
  } cases[] = {
      {{"-g", "99999999999"},
       "warning: /g 99999999999 is beyond 32 bits: the Forth system is asked to grow by "
       "$7FFFFFFF bytes\n"},
      {{"-m", "99999999999"},
       "warning: /m 99999999999 is beyond 32 bits: the Forth system is told that its memory "
       "ends at $FFFFFFFF\n"},
      {{"-g", "5000000k"},
       "warning: /g 5000000k is beyond 32 bits: the Forth system is asked to grow by $312D0000 "
       "bytes\n"},
      {{"-g", "-99999999999"},
       "warning: /g -99999999999 is beyond 32 bits: it is read as -2147483648\n"
       "warning: /g -2147483648 is a negative size: the Forth system is asked to grow by "
       "$80000000 bytes\n"},
      {{"-g", "$7FFFFFFF"}, ""},
      {{"-m", "2047m"}, ""},
      {{"-g", "-1k"},
       "warning: /g -1024 is a negative size: the Forth system is asked to grow by "
       "$FFFFFC00 bytes\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-b", "-d", VORLIX_SOURCE_DIR "/demo"};
    args.insert(args.end(), c.size.begin(), c.size.end());
    ServerProcess s({.args = args});
    ASSERT_TRUE(s.waitForOutput("Booting Vorlix...\n"));
    s.closeLink();
    EXPECT_EQ(s.waitExit(), 1);
    // The warnings, then the error of the link that the test closed.
    const std::string& errors = s.errors();
    EXPECT_EQ(errors.substr(0, c.warnings.size()), c.warnings) << c.size[1];
    EXPECT_EQ(errors.substr(c.warnings.size()).rfind("error: ", 0), 0u) << c.size[1] << errors;
  }
}

// --help names every link transport of the table, in words wrapped to the screen.
TEST(CommandLine, HelpListsEveryLinkTransport) {
  ServerProcess s({.args = {"--help"}, .link = false});
  EXPECT_EQ(s.waitExit(), 0);
  std::string words;  // the help's words, one space between each
  for (char c : s.output()) {
    const bool space = c == ' ' || c == '\n';
    if (!space)
      words += c;
    else if (!words.empty() && words.back() != ' ')
      words += ' ';
  }
  for (const LinkTransport& t : linkTransports()) {
    EXPECT_NE(words.find(t.usage), std::string::npos) << t.usage;
    EXPECT_NE(words.find(t.note), std::string::npos) << t.note;
  }
  for (const std::string line : {"VORLIX_LINK", "VORLIX_CHARSET"})
    EXPECT_NE(s.output().find("\n  " + line + " "), std::string::npos) << line;
  // No line of the settings is wider than 90 columns.
  size_t start = s.output().find("Settings (environment variables)");
  ASSERT_NE(start, std::string::npos);
  for (size_t end; (end = s.output().find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 90u) << s.output().substr(start, end - start);
}

TEST(StartupCommands, ALongCommandLineReachesTheBoardWhole) {
  const std::string first(700, 'A');
  ServerProcess s({.args = {first, "B"}});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  const std::string expected = first + " B\r";
  std::vector<uint8_t> requests;
  // Each key is asked for with three bytes. The line is 700 letters and " B\r", 703 keys in all,
  // so 2109 bytes of requests go out at once before the first answer is read.
  for (size_t i = 0; i < expected.size(); ++i)
    requests = requests + std::vector<uint8_t>{service::kEscape, service::kTerm, term::kReadKey};
  s.send(requests);
  std::string keys;
  for (size_t i = 0; i < expected.size(); ++i) keys += static_cast<char>(s.receiveWord());
  EXPECT_EQ(keys, expected);
  // With every expected key read, the answer 0 shows that nothing follows the carriage return.
  s.request(service::kTerm, term::kKeyAvailable);
  EXPECT_EQ(s.receiveWord(), 0);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// The texts come in the order memory, grow, include. The memory's end is $80000000 plus the size:
// 0x100000 gives $80100000 and -0x100000 gives $7FF00000. Commands are joined by single spaces and
// closed by one carriage return, but with none to feed the text is empty, without even that
// return.
TEST(StartupCommands, TextsInTheirOrder) {
  struct Case {
    // The rows name the fields they set, and C++ wants such names in the order of their
    // declaration; a field moved in Settings can stop this table from compiling.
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
