// A drive mapped to a directory confines the board's names to it, and the install
// directory's search attempts beside it to the install directory, seen from a hostile board
// through the real binary: ways out planted as links and dots, a board that runs the server
// out of descriptors, and a local process that swaps a directory for a link while the board
// deletes and renames.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <thread>

#include "core/protocol.h"
#include "services/exe_client.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// The names in a directory, with their contents.
std::set<std::pair<std::string, std::string>> contents(const TempDir& dir, const std::string& sub) {
  std::set<std::pair<std::string, std::string>> got;
  for (const auto& e : fs::directory_iterator(dir.file(sub)))
    got.emplace(e.path().filename().string(),
                e.is_regular_file() ? dir.read(sub + "/" + e.path().filename().string()) : "");
  return got;
}

// A DOS name that climbs from anywhere to the host's root and then down to a host path.
std::string climbTo(const std::string& host) {
  std::string name;
  for (int i = 0; i < 16; ++i) name += "..\\";
  for (char ch : host.substr(1)) name += ch == '/' ? '\\' : ch;
  return name;
}

// Drive C on dir/c with ways out planted in it; the install directory deep below dir/i.
struct ConfinedDrive {
  TempDir dir;
  std::string c = dir.file("c");
  ConfinedDrive() {
    fs::create_directories(c + "/sub");
    fs::create_directories(dir.file("i/j/k/inst/bin"));
    dir.write("outside/secret.txt", "secret");
    dir.write("i/j/k/x.f", "beside the install directory");
    dir.write("i/j/k/inst/x.f", "inside the install directory");
    dir.write("c/sub/mine.txt", "mine");
    fs::create_directory_symlink("../outside", c + "/up");
    fs::create_directory_symlink(dir.file("outside"), c + "/abs");
    fs::create_symlink(dir.file("outside/secret.txt"), c + "/secret.txt");
    fs::create_symlink(dir.file("outside/new.txt"), c + "/new.txt");
    fs::create_directory_symlink("sub", c + "/inner");
    // A sibling of the root whose name begins with the root's name is outside all the same.
    dir.write("c2/secret.txt", "sibling");
    fs::create_directory_symlink("../c2", c + "/sibling");
    fs::create_symlink("../c2/secret.txt", c + "/sibling.txt");
  }
  ServerOptions options() const {
    ServerOptions o;
    o.args = {"-d", dir.file("i/j/k/inst")};
    o.cwd = c;
    o.env = {{"VORLIX_DRIVES", "C=" + c}, {"COMSPEC", "\x01unset"}};
    return o;
  }
};

enum class Op { read, write, create, remove, rename, changeDirectory };
constexpr int kRefused = -1;  // any error code

struct Case {
  const char* what;
  Op op;
  std::string name, other;
  int expect;           // the reply's error code, or kRefused
  std::string content;  // what a read that opens must give
};

TEST(Confinement, NoNameOfTheBoardLeadsOutOfADriveOrTheInstallDirectory) {
  ConfinedDrive t;
  const std::string secret = t.dir.file("outside/secret.txt");
  const std::vector<Case> cases = {
      {"a .. above the drive's root", Op::read, "..\\..\\outside\\secret.txt", "", kRefused, ""},
      {"a .. right after the root", Op::read, "\\..\\outside\\secret.txt", "", kRefused, ""},
      {"the host's own path as a DOS path", Op::read,
       "C:" +
           [&] {
             std::string d;
             for (char ch : secret) d += ch == '/' ? '\\' : ch;
             return d;
           }(),
       "", kRefused, ""},
      {"a directory link that climbs out", Op::read, "up\\secret.txt", "", kRefused, ""},
      {"the same link found in another case", Op::read, "UP\\SECRET.TXT", "", kRefused, ""},
      {"an absolute directory link", Op::read, "abs\\secret.txt", "", kRefused, ""},
      {"a file link that leads out", Op::read, "secret.txt", "", kRefused, ""},
      {"a way out behind a .. that stays inside", Op::read, "C:\\sub\\..\\up\\secret.txt", "",
       kRefused, ""},
      {"the install directory attempts' .. above it, read", Op::read, climbTo(secret), "", kRefused,
       ""},
      {"the install directory attempts' .. above it, write", Op::write, climbTo(secret), "",
       kRefused, ""},
      {"the install directory attempts' .. one step above", Op::read, "..\\x.f", "", 0,
       "inside the install directory"},  // found as bin\..\x.f, inside
      {"a create through a dangling link that leads out", Op::create, "new.txt", "", kRefused, ""},
      {"a create in a directory link that climbs out", Op::create, "up\\made.txt", "", kRefused,
       ""},
      {"a create above the root", Op::create, "..\\..\\outside\\made.txt", "", kRefused, ""},
      {"a directory link to a sibling that begins with the root's name", Op::read,
       "sibling\\secret.txt", "", kRefused, ""},
      {"a file link to that sibling", Op::read, "sibling.txt", "", kRefused, ""},
      {"a create in that sibling", Op::create, "sibling\\made.txt", "", kRefused, ""},
      {"a change to that sibling", Op::changeDirectory, "sibling", "", 5, ""},
      {"a change to a directory link that climbs out", Op::changeDirectory, "up", "", 5, ""},
      {"a change to an absolute directory link", Op::changeDirectory, "abs", "", 5, ""},
      {"a delete through a directory link", Op::remove, "up\\secret.txt", "", 5, ""},
      {"a delete of a file link that leads out", Op::remove, "secret.txt", "", 5, ""},
      {"a rename out of a directory link", Op::rename, "abs\\secret.txt", "got.txt", 5, ""},
      {"a rename into a directory link", Op::rename, "sub\\mine.txt", "up\\mine.txt", 5, ""},
      // What stays inside is served.
      {"a link that stays inside is followed", Op::read, "inner\\mine.txt", "", 0, "mine"},
      {"a .. that stays in the install directory", Op::read, "bin\\..\\x.f", "", 0,
       "inside the install directory"},
      {"a .. above the root stops at the root", Op::changeDirectory, "\\..\\..", "", 0, ""},
  };
  // With openat2, and on a kernel without it (the server then checks where each open led).
  for (bool withOpenat2 : {true, false}) {
    SCOPED_TRACE(withOpenat2 ? "openat2" : "no openat2");
    ServerOptions o = t.options();
    if (!withOpenat2) o.failingSyscalls = {{SYS_openat2, ENOSYS}};
    ServerProcess s(o);
    ExeClient exe(s);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      int32_t error = 0;
      std::string read;
      switch (c.op) {
        case Op::read:
        case Op::write:
        case Op::create: {
          Opened f = c.op == Op::create ? exe.create(c.name, 4)
                                        : exe.open(c.name, c.op == Op::read ? 3 : 5);
          error = f.error;
          if (f.error == 0) {
            if (c.op == Op::read) read = exe.read(f.handle, 100).data;
            exe.close(f.handle);
          }
          break;
        }
        case Op::remove:
          error = exe.remove(c.name);
          break;
        case Op::rename:
          error = exe.rename(c.name, c.other);
          break;
        case Op::changeDirectory:
          error = exe.changeDirectory(c.name);
          break;
      }
      if (c.expect == kRefused) {
        EXPECT_NE(error, 0) << c.name;
      } else {
        EXPECT_EQ(error, c.expect) << c.name;
      }
      if (c.op == Op::read && error == 0) {
        EXPECT_EQ(read, c.content) << c.name;
      }
    }
    EXPECT_EQ(exe.getDirectory(), (TextReply{"C:\\", 0}));
    EXPECT_EQ(exe.runCommand("pwd > " + t.dir.file("where")), 0);
    EXPECT_EQ(t.dir.read("where"), t.c + "\n");
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);

    // Nothing outside was read, made, changed or taken away.
    EXPECT_EQ(contents(t.dir, "outside"),
              (std::set<std::pair<std::string, std::string>>{{"secret.txt", "secret"}}));
    EXPECT_EQ(contents(t.dir, "c2"),
              (std::set<std::pair<std::string, std::string>>{{"secret.txt", "sibling"}}));
    EXPECT_EQ(t.dir.read("i/j/k/x.f"), "beside the install directory");
    EXPECT_EQ(t.dir.read("c/sub/mine.txt"), "mine");
    EXPECT_FALSE(fs::exists(t.c + "/got.txt"));
  }
}

TEST(Confinement, WithoutADescriptorLeftNothingIsLetThrough) {
#ifdef __SANITIZE_ADDRESS__
  // UBSan's type check of a virtual call tests memory through a pipe of its own: at the
  // limit it gets no descriptor and reports a fault that is none. The plain build runs it.
  GTEST_SKIP() << "the sanitizers need descriptors of their own at the descriptor limit";
#endif
  ConfinedDrive t;
  t.dir.write("outside/victim.txt", "victim");
  ServerOptions o = t.options();
  o.maxOpenFiles = 16;
  ServerProcess s(o);
  ExeClient exe(s);
  std::vector<int32_t> handles;
  Opened f{};
  while (handles.size() < 18 && (f = exe.open("sub\\mine.txt", 3)).error == 0)
    handles.push_back(f.handle);
  ASSERT_LT(handles.size(), 18u) << "the limit was not reached";
  // With none, one, two and three descriptors free, the ways out stay shut.
  for (int freed = 0; freed <= 3 && !handles.empty(); ++freed) {
    SCOPED_TRACE(testing::Message() << freed << " descriptors freed");
    EXPECT_NE(exe.remove("up\\victim.txt"), 0);
    EXPECT_NE(exe.rename("up\\victim.txt", "sub\\got.txt"), 0);
    EXPECT_NE(exe.rename("abs\\victim.txt", "sub\\got.txt"), 0);
    EXPECT_NE(exe.remove("abs\\victim.txt"), 0);
    Opened out = exe.open(climbTo(t.dir.file("outside/victim.txt")), 3);
    EXPECT_NE(out.error, 0);
    if (out.error == 0) exe.close(out.handle);
    EXPECT_EQ(exe.close(handles.back()), 0);
    handles.pop_back();
  }
  EXPECT_EQ(t.dir.read("outside/victim.txt"), "victim");
  EXPECT_FALSE(fs::exists(t.c + "/sub/got.txt"));
}

// The log file is the board's too: opened by the request or by F10 O, it obeys the drive's
// rules. A vorlix.log that is a link leading out of the drive (to a file there, or dangling)
// is refused: the quiet open does nothing, F10 O says the log could not be opened, and nothing
// outside is written or made. A plain one opens in the board's current directory, which is the
// drive's root while the user's own directory is elsewhere.
TEST(Confinement, TheLogFileNeverLeadsOutOfADrive) {
  const std::string f10(std::string("\0\x44", 2));
  struct LogCase {
    const char* what;
    std::string link;  // where c/vorlix.log leads (relative to c), or empty for no link
    bool opens;
  } cases[] = {
      {"a link to a file outside", "../outside/victim.log", false},
      {"a dangling link that leads out", "../outside/made.log", false},
      {"an absolute link", "", false},  // set below: the absolute path of outside/victim.log
      {"a link to a sibling that begins with the root's name", "../c2/made.log", false},
      {"no link", "", true},
  };
  for (bool withOpenat2 : {true, false}) {
    for (LogCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (withOpenat2 ? ", openat2" : ", no openat2"));
      ConfinedDrive t;
      t.dir.write("outside/victim.log", "victim");
      fs::create_directories(t.dir.file("user"));
      std::string link = c.link;
      if (std::string(c.what) == "an absolute link") link = t.dir.file("outside/victim.log");
      if (!link.empty()) fs::create_symlink(link, t.c + "/vorlix.log");
      ServerOptions o = t.options();
      o.cwd = t.dir.file("user");  // the user's own directory, outside the drive
      o.keepStdinOpen = true;
      if (!withOpenat2) o.failingSyscalls = {{SYS_openat2, ENOSYS}};
      ServerProcess s(o);
      ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
      s.request(service::kTerm, term::kOpenLogQuietly);
      s.send(bytes("by the request\n"));
      s.request(service::kTerm, term::kCloseLogQuietly);
      s.roundTrip();
      s.type(f10 + "O");
      ASSERT_TRUE(s.waitForOutput(c.opens ? "<log open>" : "<log open failed>")) << s.output();
      s.send(bytes("by the hotkey\n"));
      s.stopServer(0);
      EXPECT_EQ(s.waitExit(), 0);
      EXPECT_EQ(contents(t.dir, "outside"),
                (std::set<std::pair<std::string, std::string>>{{"secret.txt", "secret"},
                                                               {"victim.log", "victim"}}));
      EXPECT_EQ(contents(t.dir, "c2"),
                (std::set<std::pair<std::string, std::string>>{{"secret.txt", "sibling"}}));
      EXPECT_TRUE(fs::is_empty(t.dir.file("user")));
      if (c.opens) {
        EXPECT_EQ(t.dir.read("c/vorlix.log"), "by the request\nby the hotkey\n");
      } else {
        EXPECT_TRUE(fs::is_symlink(t.c + "/vorlix.log"));
      }
    }
  }
}

// Commands and the shell run in the board's current directory from the first request on, not
// in the directory the user started the server in: with drive C mapped, the drive's root, and
// after a change of directory, that directory.
TEST(Confinement, CommandsRunInTheBoardsCurrentDirectory) {
  ConfinedDrive t;
  fs::create_directories(t.dir.file("user"));
  const std::string where = t.dir.file("where");
  t.dir.write("shell", "#!/bin/sh\npwd >> " + where + "\n");
  fs::permissions(t.dir.file("shell"), fs::perms::owner_all);
  ServerOptions o = t.options();
  o.cwd = t.dir.file("user");
  o.env.push_back({"COMSPEC", t.dir.file("shell")});
  ServerProcess s(o);
  ExeClient exe(s);
  EXPECT_EQ(exe.runCommand("pwd"), 0);
  EXPECT_EQ(exe.runShell(), 0);
  EXPECT_EQ(exe.changeDirectory("sub"), 0);
  EXPECT_EQ(exe.runCommand("pwd"), 0);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_EQ(t.dir.read("where"), t.c + "\n" + t.c + "\n" + t.c + "/sub\n");
}

// A local process exchanges the drive's directory "sub" with a link to a directory outside,
// over and over, while the board deletes and renames in "sub".
TEST(Confinement, ADirectorySwappedForALinkNeverLeadsADeleteOrRenameOut) {
  ConfinedDrive t;
  fs::create_directories(t.dir.file("away"));
  t.dir.write("away/victim.txt", "away victim");
  t.dir.write("away/keep.txt", "away keep");
  t.dir.write("c/sub/keep.txt", "keep");
  fs::create_directory_symlink("../away", t.c + "/alt");
  ServerProcess s(t.options());
  ExeClient exe(s);

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  const std::string sub = t.c + "/sub", alt = t.c + "/alt";
  std::thread swapper([&] {
    while (!stop) {
      if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  long tries = 0;
  while (swaps < 10000 || tries < 2000) {
    Opened f = exe.create("sub\\victim.txt", 4);
    if (f.error == 0) exe.close(f.handle);
    exe.remove("sub\\victim.txt");
    exe.rename("sub\\keep.txt", "sub\\moved.txt");
    exe.rename("sub\\moved.txt", "sub\\keep.txt");
    tries += 3;
  }
  stop = true;
  swapper.join();
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  RecordProperty("swaps", std::to_string(swaps.load()));
  RecordProperty("tries", std::to_string(tries));
  EXPECT_GE(swaps.load(), 10000);
  EXPECT_EQ(contents(t.dir, "away"),
            (std::set<std::pair<std::string, std::string>>{{"victim.txt", "away victim"},
                                                           {"keep.txt", "away keep"}}));
}

}  // namespace
}  // namespace vx::test
