// A server that sudo started as root opens its link and then becomes the user who ran sudo
// (SUDO_UID, SUDO_GID) for good, unless VORLIX_KEEP_ROOT=1: the process's ids, and the owner
// of a file that the board creates. The suite runs as root; the user is "nobody".

#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "services/exe_client.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

// The "Uid:", "Gid:" and "Groups:" lines of a process's status.
std::string idLines(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line, ids;
  while (std::getline(in, line))
    if (line.rfind("Uid:", 0) == 0 || line.rfind("Gid:", 0) == 0 || line.rfind("Groups:", 0) == 0)
      ids += line + "\n";
  return ids;
}

std::string expectedIds(uid_t uid, gid_t gid, const std::string& groups) {
  auto four = [](unsigned id) {
    std::string s = std::to_string(id);
    return s + "\t" + s + "\t" + s + "\t" + s;
  };
  return "Uid:\t" + four(uid) + "\nGid:\t" + four(gid) + "\nGroups:\t" + groups + "\n";
}

TEST(RootDrop, ASudoServerBecomesTheUserOnceTheLinkIsOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const struct {
    const char* keepRoot;
    uid_t uid;
    gid_t gid;
  } cases[] = {{"", uid, gid}, {"0", uid, gid}, {"1", 0, 0}};
  for (const auto& c : cases) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    ServerOptions o;
    o.env = {{"SUDO_UID", std::to_string(uid)},
             {"SUDO_GID", std::to_string(gid)},
             {"SUDO_USER", "nobody"}};
    if (*c.keepRoot) o.env.push_back({"VORLIX_KEEP_ROOT", c.keepRoot});
    ServerProcess s(o);
    ExeClient exe(s);
    Opened f = exe.create(dir.file("made-by-the-board"), 4);
    ASSERT_EQ(f.error, 0) << c.keepRoot << s.errors();
    std::string ids = idLines(s.pid());
    if (c.uid == 0) {
      EXPECT_NE(ids.find("Uid:\t0\t0\t0\t0\n"), std::string::npos) << ids;
    } else {
      // The user's own groups (nobody's: its group alone), none of root's.
      EXPECT_EQ(ids, expectedIds(c.uid, c.gid, std::to_string(c.gid) + " ")) << c.keepRoot;
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("made-by-the-board").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid) << c.keepRoot;
    EXPECT_EQ(st.st_gid, c.gid) << c.keepRoot;
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);
  }
}

// The state letters ("R", "S", "Z", ...) of a process's children.
std::string childStates(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::string states;
  for (pid_t child; in >> child;) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size()) states += line[paren + 2];
  }
  return states;
}

// A link device that turns out to be a tty (a USB adapter) needs no root helper to open it
// again: the helper started for a device is gone and reaped by the time the link serves, and
// stays no zombie for the session.
TEST(RootDrop, ATtyLinkLeavesNoRootHelperBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  ServerOptions o;
  o.env = {{"VORLIX_LINK", name},
           {"SUDO_UID", std::to_string(nobody->pw_uid)},
           {"SUDO_GID", std::to_string(nobody->pw_gid)}};
  o.link = false;
  ServerProcess s(o);
  s.adoptLink(master);
  auto raw = [&] {
    termios t{};
    return tcgetattr(master, &t) == 0 && !(t.c_lflag & (ICANON | ECHO | ISIG));
  };
  for (int i = 0; i < 500 && !raw(); ++i) usleep(10000);
  ASSERT_TRUE(raw()) << "the tty was not put in raw mode";
  s.roundTrip();
  // A helper that ended unreaped shows as a zombie child once it has gone; it goes at once.
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(childStates(s.pid()), "");
    usleep(10000);
  }
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

TEST(RootDrop, BadSettingsAreErrorsBeforeTheLinkIsOpened) {
  const struct {
    std::vector<std::pair<std::string, std::string>> env;
    const char* says;
  } cases[] = {
      {{{"VORLIX_KEEP_ROOT", "yes"}}, "error: bad VORLIX_KEEP_ROOT value 'yes'"},
      {{{"SUDO_UID", "ann"}, {"SUDO_GID", "100"}}, "error: bad SUDO_UID value 'ann'"},
  };
  for (const auto& c : cases) {
    if (::geteuid() != 0 && c.env[0].first == "SUDO_UID") continue;  // only root looks at sudo's
    ServerOptions o;
    o.env = c.env;
    ServerProcess s(o);
    EXPECT_EQ(s.waitExit(), 1);
    EXPECT_NE((s.output() + s.errors()).find(c.says), std::string::npos)
        << s.output() << s.errors();
  }
}

}  // namespace
}  // namespace vx::test
