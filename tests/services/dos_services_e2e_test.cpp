// The EXE DOS functions seen from the board, through the real binary: commands and the
// shell, delete, rename, drives and directories, the clock, error texts and unknown codes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "core/protocol.h"
#include "services/exe_client.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

// The DOS spelling of a host path on drive C (the host's root).
std::string dosPath(const std::string& host) {
  std::string d = "C:";
  for (char c : host) d += c == '/' ? '\\' : c;
  return d;
}

struct Host {
  TempDir dir;
  Host() {
    std::filesystem::create_directories(work());
    std::filesystem::create_directories(install());
    std::filesystem::create_directories(drive());
  }
  std::string work() const { return dir.file("work"); }
  std::string install() const { return dir.file("inst"); }
  std::string drive() const { return dir.file("d"); }  // drive D
  ServerOptions options(std::vector<std::pair<std::string, std::string>> env = {}) const {
    ServerOptions o;
    o.args = {"-d", install()};
    o.cwd = work();
    o.env = {{"VORLIX_DRIVES", "D=" + drive()}, {"COMSPEC", "\x01unset"}};
    for (auto& e : env) o.env.push_back(e);
    return o;
  }
  // A stand-in interpreter that writes its arguments to a file and ends.
  std::string recorder() const {
    dir.write("rec.sh", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + dir.file("args") + "\"\n");
    ::chmod(dir.file("rec.sh").c_str(), 0755);
    return dir.file("rec.sh");
  }
};

TEST(DosServices, RunCommandRunsItThroughTheInterpreter) {
  Host t;
  ServerProcess s(t.options());
  ExeClient exe(s);
  EXPECT_EQ(exe.runCommand("echo hi > out.txt"), 0);
  EXPECT_EQ(t.dir.read("work/out.txt"), "hi\n");
  // Only the start of the interpreter counts, not how the command ends.
  EXPECT_EQ(exe.runCommand("exit 3"), 0);
  EXPECT_EQ(exe.runCommand("no-such-command-anywhere 2>/dev/null"), 0);
  // The longest command is 123 characters.
  EXPECT_EQ(exe.runCommand("true" + std::string(119, ' ')), 0);
  EXPECT_EQ(exe.runCommand("true" + std::string(120, ' ')), -1);
  s.request(service::kExe, exe::kRunCommand);
  s.sendString(std::string(128, 'x'));
  EXPECT_EQ(s.receiveWord(), -1001);
  EXPECT_EQ(exe.standardHandles(), std::make_pair(0, 1));  // after the body bytes as text
  // Commands run in the current directory.
  EXPECT_EQ(exe.changeDirectory("C:\\"), 0);
  EXPECT_EQ(exe.runCommand("pwd > " + t.dir.file("where")), 0);
  EXPECT_EQ(t.dir.read("where"), "/\n");
}

TEST(DosServices, TheCommandIsOneArgumentOfTheInterpreterNamedByComspec) {
  Host t;
  ServerProcess s(t.options({{"COMSPEC", t.recorder()}}));
  ExeClient exe(s);
  EXPECT_EQ(exe.runCommand("a \"b\"; $HOME `x`"), 0);
  EXPECT_EQ(t.dir.read("args"), "2|-c|a \"b\"; $HOME `x`|");
  EXPECT_EQ(exe.runShell(), 0);
  EXPECT_EQ(t.dir.read("args"), "0|");
}

TEST(DosServices, AnInterpreterThatCannotStartGivesMinusOne) {
  Host t;
  ServerProcess s(t.options({{"COMSPEC", t.dir.file("missing-shell")}}));
  ExeClient exe(s);
  EXPECT_EQ(exe.runCommand("true"), -1);
  EXPECT_EQ(exe.runShell(), -1);
  EXPECT_EQ(exe.standardHandles(), std::make_pair(0, 1));
}

TEST(DosServices, SHELLIsTheInterpreterWithoutComspec) {
  Host t;
  ServerProcess s(t.options({{"SHELL", t.recorder()}}));
  ExeClient exe(s);
  EXPECT_EQ(exe.runCommand("x"), 0);
  EXPECT_EQ(t.dir.read("args"), "2|-c|x|");
}

termios masterModes(ServerProcess& s) {
  termios t{};
  tcgetattr(s.ptyMaster(), &t);
  return t;
}

TEST(DosServices, TheTerminalIsInItsNormalModeWhileACommandRuns) {
  Host t;
  ServerOptions o = t.options();
  o.pty = true;
  ServerProcess s(o);
  ExeClient exe(s);
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  EXPECT_EQ(exe.standardHandles(), std::make_pair(0, 1));
  EXPECT_FALSE(masterModes(s).c_lflag & ICANON);  // serving: raw
  EXPECT_EQ(exe.runCommand("stty -a > " + t.dir.file("modes")), 0);
  std::string modes = t.dir.read("modes");
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
  termios after = masterModes(s);
  EXPECT_FALSE(after.c_lflag & ICANON);
  EXPECT_FALSE(after.c_lflag & ECHO);
}

TEST(DosServices, CtrlCDuringACommandGoesToTheCommand) {
  Host t;
  ServerOptions o = t.options();
  o.pty = true;
  ServerProcess s(o);
  ExeClient exe(s);
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  std::string started = t.dir.file("started");
  s.request(service::kExe, exe::kRunCommand);
  // The interpreter ends on an interrupt from the moment the file exists, whichever command
  // of its loop runs when it comes (a shell waiting for a child that outlives the interrupt
  // would go on waiting).
  s.sendString("trap 'exit 130' INT; touch " + started + "; while :; do sleep 1; done");
  for (int i = 0; i < 500 && !std::filesystem::exists(started); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(started));
  s.type("\x03");
  EXPECT_EQ(s.receiveWord(5000), 0);
  // The server did not take the break for itself: it goes on serving.
  EXPECT_EQ(exe.standardHandles(), std::make_pair(0, 1));
}

TEST(DosServices, DeleteFile) {
  Host t;
  t.dir.write("work/del.txt", "x");
  t.dir.write("work/keep.txt", "x");
  t.dir.write("inst/inst.txt", "x");
  std::filesystem::create_directories(t.work() + "/sub");
  ServerProcess s(t.options());
  ExeClient exe(s);
  EXPECT_EQ(exe.remove("DEL.TXT"), 0);
  EXPECT_FALSE(std::filesystem::exists(t.work() + "/del.txt"));
  EXPECT_EQ(exe.remove("del.txt"), 2);
  EXPECT_EQ(exe.remove("inst.txt"), 2);  // no search in the install directory
  EXPECT_EQ(exe.remove("sub"), 5);
  EXPECT_EQ(exe.remove("nodir\\keep.txt"), 2);
  s.request(service::kExe, exe::kDeleteFile);
  s.sendWord(-1);
  EXPECT_EQ(s.receiveWord(), -1002);
  EXPECT_TRUE(std::filesystem::exists(t.work() + "/keep.txt"));
}

TEST(DosServices, RenameFileNeverReplaces) {
  Host t;
  t.dir.write("work/a.txt", "a");
  t.dir.write("work/b.txt", "b");
  std::filesystem::create_directories(t.work() + "/sub");
  ServerProcess s(t.options());
  ExeClient exe(s);
  EXPECT_EQ(exe.rename("a.txt", "b.txt"), 5);
  EXPECT_EQ(exe.rename("a.txt", "B.TXT"), 5);
  EXPECT_EQ(t.dir.read("work/a.txt"), "a");
  EXPECT_EQ(t.dir.read("work/b.txt"), "b");
  EXPECT_EQ(exe.rename("A.txt", "SUB\\c.txt"), 0);
  EXPECT_EQ(t.dir.read("work/sub/c.txt"), "a");
  EXPECT_EQ(exe.rename("a.txt", "x.txt"), 2);
  EXPECT_EQ(exe.rename("b.txt", "D:\\b.txt"), 17);
  // A new spelling of the same name.
  EXPECT_EQ(exe.rename("b.txt", "B.Txt"), 0);
  EXPECT_TRUE(std::filesystem::exists(t.work() + "/B.Txt"));
  // An old name of negative length: the new name is read all the same.
  s.request(service::kExe, exe::kRenameFile);
  s.sendWord(-1);
  s.sendString("x.txt");
  EXPECT_EQ(s.receiveWord(), -1002);
  EXPECT_EQ(exe.standardHandles(), std::make_pair(0, 1));
  EXPECT_FALSE(std::filesystem::exists(t.work() + "/x.txt"));
}

TEST(DosServices, ReadOnlyAndOpenFilesCannotBeDeletedOrRenamed) {
  Host t;
  t.dir.write("work/ro.txt", "read-only");
  ::chmod(t.dir.file("work/ro.txt").c_str(), 0444);
  t.dir.write("work/open.txt", "open");
  ServerProcess s(t.options());
  ExeClient exe(s);
  EXPECT_EQ(exe.remove("ro.txt"), 5);
  EXPECT_EQ(exe.rename("ro.txt", "moved.txt"), 5);
  EXPECT_EQ(t.dir.read("work/ro.txt"), "read-only");
  // Every open of this server denies writers (read, deny write) or every other open.
  for (int32_t access : {0, 5}) {
    Opened o = exe.open("open.txt", access);
    ASSERT_EQ(o.error, 0);
    EXPECT_EQ(exe.remove("open.txt"), 5) << access;
    EXPECT_EQ(exe.rename("open.txt", "moved.txt"), 5) << access;
    EXPECT_EQ(exe.close(o.handle), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(t.work() + "/moved.txt"));
  EXPECT_EQ(exe.rename("open.txt", "moved.txt"), 0);
  EXPECT_EQ(exe.remove("moved.txt"), 0);
  EXPECT_FALSE(std::filesystem::exists(t.work() + "/moved.txt"));
}

TEST(DosServices, DrivesAndDirectories) {
  Host t;
  std::filesystem::create_directories(t.work() + "/sub");
  std::filesystem::create_directories(t.drive() + "/dsub");
  t.dir.write("work/sub/in-sub.txt", "in sub");
  ServerProcess s(t.options());
  ExeClient exe(s);
  const std::string work = dosPath(t.work());
  EXPECT_EQ(exe.getDirectory(), (TextReply{work, 0}));
  EXPECT_EQ(exe.changeDirectory("SUB"), 0);
  EXPECT_EQ(exe.getDirectory(), (TextReply{work + "\\sub", 0}));
  Opened o = exe.open("in-sub.txt", 3);  // relative names follow
  EXPECT_EQ(exe.read(o.handle, 100).data, "in sub");
  EXPECT_EQ(exe.changeDirectory(".."), 0);
  EXPECT_EQ(exe.getDirectory(), (TextReply{work, 0}));
  EXPECT_EQ(exe.changeDirectory("missing"), 2);
  EXPECT_EQ(exe.changeDirectory("sub\\in-sub.txt"), 2);

  EXPECT_EQ(exe.changeDirectory("d:"), 0);
  EXPECT_EQ(exe.getDirectory(), (TextReply{"D:\\", 0}));
  EXPECT_EQ(exe.changeDirectory("DSUB"), 0);
  EXPECT_EQ(exe.changeDirectory("\\.."), 0);  // not above the drive's root
  EXPECT_EQ(exe.getDirectory(), (TextReply{"D:\\", 0}));
  EXPECT_EQ(exe.changeDirectory("dsub"), 0);
  EXPECT_NE(exe.changeDirectory("Q:"), 0);  // no such drive: the current one stays
  EXPECT_EQ(exe.getDirectory(), (TextReply{"D:\\dsub", 0}));
  // A path with a drive changes that drive's directory, not the current drive.
  EXPECT_EQ(exe.changeDirectory("C:\\"), 0);
  EXPECT_EQ(exe.getDirectory(), (TextReply{"D:\\dsub", 0}));
  EXPECT_EQ(exe.changeDirectory("C:"), 0);
  EXPECT_EQ(exe.getDirectory(3), (TextReply{"C:\\", 0}));
  EXPECT_EQ(exe.getDirectory(2), (TextReply{"", -1001}));
  EXPECT_EQ(exe.changeDirectory(std::string(128, 'x')), -1004);
  EXPECT_EQ(exe.changeDirectory(work + "/sub"), 0);  // both separators
  EXPECT_EQ(exe.getDirectory(), (TextReply{work + "\\sub", 0}));
}

TEST(DosServices, ABadDrivesSettingIsAnError) {
  Host t;
  ServerOptions o = t.options({{"VORLIX_DRIVES", "D:/srv"}});
  ServerProcess s(o);
  EXPECT_EQ(s.waitExit(), 1);
  EXPECT_NE(s.errors().find("VORLIX_DRIVES"), std::string::npos) << s.errors();
}

TEST(DosServices, ErrorTexts) {
  Host t;
  ServerProcess s(t.options());
  ExeClient exe(s);
  const std::tuple<int32_t, int32_t, TextReply> cases[] = {
      {-1004, 127, {"Illegal file descriptor", 0}},
      {-1000, 127, {"Unknown error", 0}},
      {-1007, 127, {"Out of memory", 0}},
      {0, 127, {"Error 0", 0}},
      {2, 127, {"No such file or directory", 0}},
      {35, 127, {"File already exists", 0}},
      {36, 127, {"Possible deadlock", 0}},
      {0x10000 + 19, 127, {"Invalid argument", 0}},  // low 16 bits
      {14, 127, {"", -1000}},
      {28, 127, {"No space left on device", 0}},
      {40, 127, {"Input/output error", 0}},
      {37, 127, {"", -1000}},
      {100, 127, {"", -1000}},
      {-1008, 127, {"", -1000}},
      {2, 5, {"", -1001}},
      {2, 25, {"No such file or directory", 0}},
      {2, 24, {"", -1001}},
  };
  for (const auto& [code, maximum, reply] : cases)
    EXPECT_EQ(exe.errorText(code, maximum), reply) << code << " " << maximum;
}

TEST(DosServices, ClockFixedAnswerAndUnknownCodes) {
  Host t;
  ServerProcess s(t.options({{"TZ", "UTC"}}));
  ExeClient exe(s);
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  // Seconds since the epoch, of a time and a date as the server sends them (TZ is UTC).
  auto epoch = [](const std::vector<int32_t>& time, const std::vector<int32_t>& date) {
    std::tm tm{};
    tm.tm_sec = time[0];
    tm.tm_min = time[1];
    tm.tm_hour = time[2];
    tm.tm_mday = date[0];
    tm.tm_mon = date[1] - 1;
    tm.tm_year = date[2] - 1900;
    return static_cast<long long>(timegm(&tm));
  };
  auto split = [](const std::vector<int32_t>& w) {
    return std::pair{std::vector<int32_t>(w.begin(), w.begin() + 3),
                     std::vector<int32_t>(w.begin() + 3, w.end())};
  };
  long long before = std::time(nullptr);
  auto [time1, date1] = split(exe.words(exe::kGetTimeAndDate, 6));
  std::vector<int32_t> time = exe.words(exe::kGetTime, 3), date = exe.words(exe::kGetDate, 3);
  auto [time2, date2] = split(exe.words(exe::kGetTimeAndDate, 6));
  long long after = std::time(nullptr);
  // Every answer lies between the test's own readings of the clock, and the time alone and
  // the date alone between the two answers that hold both (midnight may come in between).
  EXPECT_LE(before, epoch(time1, date1));
  EXPECT_LE(epoch(time1, date1), epoch(time2, date2));
  EXPECT_LE(epoch(time2, date2), after);
  EXPECT_TRUE(date == date1 || date == date2) << date[2] << "-" << date[1] << "-" << date[0];
  long long day = 24 * 3600;
  auto ofDay = [&](const std::vector<int32_t>& hms) { return epoch(hms, {1, 1, 1970}); };
  EXPECT_LE((ofDay(time) - ofDay(time1) + day) % day, (ofDay(time2) - ofDay(time1) + day) % day)
      << time[2] << ":" << time[1] << ":" << time[0];
  EXPECT_EQ(exe.words(exe::kFixedAnswer, 1), std::vector<int32_t>{67});

  s.request(service::kExe, 21);
  s.request(service::kExe, 255);
  EXPECT_TRUE(s.waitForOutput("<EXE:21><EXE:255>"));
  EXPECT_TRUE(s.receiveUntilQuiet(200).empty());
  EXPECT_EQ(exe.standardHandles(), std::make_pair(0, 1));
}

}  // namespace
}  // namespace vx::test
