// Settings that are wrong, through the real binary, in one place: each ends the server at the
// start with one line that names the setting, its value and what is wrong with it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/server_process.h"

namespace vx::test {
namespace {

TEST(BadSettings, BadLinkSettingIsAnErrorNamingIt) {
  ServerProcess s({.env = {{"VORLIX_LINK", "serial:/dev/x"}}, .link = false});
  EXPECT_EQ(s.waitExit(), 1);
  EXPECT_NE(s.errors().find("error: bad VORLIX_LINK value 'serial:/dev/x'"), std::string::npos)
      << s.errors();
}

TEST(BadSettings, BadEnvironmentSettingsEndTheServerBeforeTheLinkIsTouched) {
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
      // A hotkey prefix never reaches the board: the keys that typing needs cannot be one.
      {"VORLIX_HOTKEY", "ctrl-m",
       "error: bad VORLIX_HOTKEY value 'ctrl-m': Ctrl-M is Enter, which typing needs; use ctrl- "
       "and a letter other than c, h, i, j or m, or one of ] ^ _ (such as ctrl-])\n"},
      {"VORLIX_HOTKEY", "^I",
       "error: bad VORLIX_HOTKEY value '^I': Ctrl-I is Tab, which typing needs; use ctrl- and a "
       "letter other than c, h, i, j or m, or one of ] ^ _ (such as ctrl-])\n"},
      {"VORLIX_HOTKEY", "Ctrl-J",
       "error: bad VORLIX_HOTKEY value 'Ctrl-J': Ctrl-J is line feed (Enter on some terminals, "
       "and in piped input), which typing needs; use ctrl- and a letter other than c, h, i, j or "
       "m, or one of ] ^ _ (such as ctrl-])\n"},
      {"VORLIX_HOTKEY", "ctrl-h",
       "error: bad VORLIX_HOTKEY value 'ctrl-h': Ctrl-H is Backspace on many terminals, which "
       "typing needs; use ctrl- and a letter other than c, h, i, j or m, or one of ] ^ _ (such as "
       "ctrl-])\n"},
      {"VORLIX_HOTKEY", "ctrl-c",
       "error: bad VORLIX_HOTKEY value 'ctrl-c': Ctrl-C is the break key; use ctrl- and a letter "
       "other than c, h, i, j or m, or one of ] ^ _ (such as ctrl-])\n"},
      {"VORLIX_HOTKEY", "ctrl-[",
       "error: bad VORLIX_HOTKEY value 'ctrl-[': use ctrl- and a letter other than c, h, i, j or "
       "m, or one of ] ^ _ (such as ctrl-])\n"},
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

TEST(BadSettings, SettingsThatCannotWorkAreReportedAtStart) {
  TempDir dir;
  dir.write("notes.txt", "not a program\n");
  struct Case {
    std::string name, value;
    std::string message;
  } cases[] = {
      {"VORLIX_LINK", "tcp:localhost:70000",
       "error: bad VORLIX_LINK value 'tcp:localhost:70000': the port must be a number from 1 to "
       "65535\n"},
      {"VORLIX_LINK", "tcp:localhost:0",
       "error: bad VORLIX_LINK value 'tcp:localhost:0': the port must be a number from 1 to "
       "65535\n"},
      {"VORLIX_LINK", "exec:no-such-board-program --type 10",
       "error: bad VORLIX_LINK value 'exec:no-such-board-program --type 10': there is no program "
       "no-such-board-program on the PATH; give its path\n"},
      {"VORLIX_LINK", "exec:" + dir.file("board"),
       "error: bad VORLIX_LINK value 'exec:" + dir.file("board") + "': " + dir.file("board") +
           " does not exist\n"},
      {"VORLIX_LINK", "exec:" + dir.file("notes.txt"),
       "error: bad VORLIX_LINK value 'exec:" + dir.file("notes.txt") +
           "': " + dir.file("notes.txt") + " is not an executable program\n"},
      {"VORLIX_SNAPSHOT", dir.file("shots/screen.png"),
       "error: bad VORLIX_SNAPSHOT value '" + dir.file("shots/screen.png") + "': the directory " +
           dir.file("shots") + " does not exist; create it first\n"},
      {"VORLIX_SNAPSHOT", dir.path(),
       "error: bad VORLIX_SNAPSHOT value '" + dir.path() +
           "': it is a directory; name a file "
           "such as " +
           dir.file("screen.png") + "\n"},
      {"VORLIX_SNAPSHOT", "/etc/hostname/screen.png",
       "error: bad VORLIX_SNAPSHOT value '/etc/hostname/screen.png': /etc/hostname is not a "
       "directory\n"},
  };
  for (const Case& c : cases) {
    ServerProcess s({.args = {"-r", "-d", VORLIX_SOURCE_DIR "/demo"},
                     .env = {{c.name, c.value}},
                     .link = false});
    EXPECT_EQ(s.waitExit(), 1) << c.value;
    EXPECT_EQ(s.errors(), c.message);
    EXPECT_EQ(s.output(), "") << c.value;
  }
}

}  // namespace
}  // namespace vx::test
