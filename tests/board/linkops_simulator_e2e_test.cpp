// The real vorlix binary against the board simulator behind its linkops adapter: the same
// sessions as over exec:, and the adapter's quirks and failures as the user meets them.

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "child.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

const std::string kDemo = std::string(VORLIX_SOURCE_DIR) + "/demo";
const std::string kF10 = "\033[21~";

// The simulator listening as a linkops adapter on a loopback port of its choosing.
class AdapterBoard {
 public:
  explicit AdapterBoard(std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {VORLIX_BOARD_BIN, "--listen", "linkops:127.0.0.1:0"};
    argv.insert(argv.end(), options.begin(), options.end());
    child_ = std::make_unique<testchild::Child>(testchild::Spawn{argv});
    std::string err;
    testchild::readUntilContains(child_->errorFd(), err, "\n", 5000);
    const std::string prefix = "vorlix-board: listening on ";
    if (err.rfind(prefix, 0) == 0)
      address_ = err.substr(prefix.size(), err.find('\n') - prefix.size());
  }
  const std::string& address() const { return address_; }
  void signal(int sig) { ::kill(child_->pid(), sig); }
  int wait() { return child_->wait(10000); }

 private:
  std::unique_ptr<testchild::Child> child_;
  std::string address_;
};

ServerOptions over(const AdapterBoard& board, std::vector<std::string> args,
                   const std::string& resource = "") {
  ServerOptions o;
  o.link = false;
  o.args = std::move(args);
  o.env = {{"VORLIX_LINK", board.address() + (resource.empty() ? "" : "/" + resource)}};
  return o;
}

void expectNoNotices(ServerProcess& s) {
  for (const char* notice : {"<timeout>", "<SERVER:", "<EXE:", "<TERM:", "<USER:", "error:"})
    EXPECT_EQ(s.output().find(notice), std::string::npos) << notice << " in:\n" << s.output();
  EXPECT_EQ(s.errors(), "");
}

TEST(LinkopsSimulator, ASessionWithEveryServiceClassRunsAsOverExec) {
  const std::vector<std::vector<std::string>> adapters = {
      {}, {"--timeout-status-zero", "--resource", "B300"}, {"--delay", "1"}};
  for (const auto& options : adapters) {
    AdapterBoard board(options);
    ASSERT_FALSE(board.address().empty());
    TempDir dir;
    ServerOptions o = over(board, {"-d", kDemo, "-r", "-i", "INCLUDE", "GDEMO.F"}, "B300");
    o.env.push_back({"VORLIX_SNAPSHOT", dir.file("demo.png")});
    o.stdinText = " 6 7 * . 42 HALT\r";  // a key for the demo, then words at the prompt
    ServerProcess s(o);
    EXPECT_EQ(s.waitExit(20000), 42) << s.output();
    EXPECT_NE(s.output().find("Booting Vorlix...\nVorlix Forth on the board simulator"),
              std::string::npos)
        << s.output();
    EXPECT_NE(s.output().find("Vorlix board simulator: Forth is ready."), std::string::npos);
    EXPECT_NE(s.output().find("String art in 16 colours. Press a key to return to text. ok"),
              std::string::npos);
    EXPECT_NE(s.output().find("6 7 * . 42 HALT 42 "), std::string::npos) << s.output();
    expectNoNotices(s);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&image, dir.file("demo.png").c_str()));
    EXPECT_EQ(image.width, 640u);
    png_image_free(&image);
    EXPECT_EQ(board.wait(), 0);
  }
}

TEST(LinkopsSimulator, AnOpenOfAnotherResourceIsRefusedOrMetWithSilence) {
  const struct {
    std::vector<std::string> options;
    const char* says;
  } cases[] = {
      {{"--resource", "B300"}, "refused: resource not known (status 4)"},
      {{"--resource", "B300", "--quiet-reject"}, "did not answer the open within 0.3 seconds"},
  };
  for (const auto& c : cases) {
    AdapterBoard board(c.options);
    ServerOptions o = over(board, {"-d", kDemo, "-r"}, "B008");
    o.env.push_back({"VORLIX_LINKOPS_OPEN_TIMEOUT", "0.3"});  // the silence need not last
    ServerProcess s(o);
    EXPECT_EQ(s.waitExit(), 1);
    EXPECT_NE(s.errors().find("error: VORLIX_LINK=" + board.address() + "/B008: "),
              std::string::npos)
        << s.errors();
    EXPECT_NE(s.errors().find(c.says), std::string::npos) << s.errors();
    EXPECT_EQ(s.output().find("Booting"), std::string::npos);
  }
}

// An adapter that takes only part of a WriteLink (it answers a short count once its timeout
// has passed): the rest of the reply never reached the board, which is a link timeout, not a
// silent loss that leaves the board waiting for the rest of its word.
TEST(LinkopsSimulator, AWriteThatTheAdapterTakesOnlyInPartIsALinkTimeout) {
  AdapterBoard board({"--no-boot", "--write-limit", "2"});
  ServerOptions o = over(board, {"-d", kDemo});
  o.stdinText = "1";
  o.keepStdinOpen = true;
  ServerProcess s(o);
  // The key's reply is a word: two of its bytes reach the board.
  EXPECT_TRUE(s.waitForOutput("<timeout>", 6000)) << s.output();
  s.signal(SIGTERM);
  EXPECT_EQ(s.waitExit(), 128 + SIGTERM) << s.output();
}

TEST(LinkopsSimulator, AnAdapterThatFallsSilentMidSessionTimesOutAndF10SStillStops) {
  AdapterBoard board;
  ServerOptions o = over(board, {"-d", kDemo, "-r"});
  o.pty = true;
  ServerProcess s(o);
  ASSERT_TRUE(s.waitForOutput("vx4fde__.x)")) << s.output();
  // The read key request follows the banner at once, but may come in a ReadLink of its own:
  // the server is given time to take it before the adapter falls silent, or it would wait
  // for a request that never comes instead of sending a reply that is never answered.
  usleep(500000);
  board.signal(SIGUSR1);
  usleep(300000);
  s.type("1");  // the board's read key gets its reply, which the adapter never answers
  EXPECT_TRUE(s.waitForOutput("<timeout>", 6000)) << s.output();
  s.type(kF10 + "S");
  EXPECT_EQ(s.waitExit(6000), 0) << s.output();
}

// An adapter that goes away while the Forth system waits for a key ends the server, though
// nobody types.
TEST(LinkopsSimulator, AnAdapterThatGoesAwayDuringReadKeyEndsTheServer) {
  AdapterBoard board;
  ServerOptions o = over(board, {"-d", kDemo, "-r"});
  o.keepStdinOpen = true;
  ServerProcess s(o);
  ASSERT_TRUE(s.waitForOutput("vx4fde__.x)")) << s.output();
  usleep(300000);  // its Forth asks for a key
  board.signal(SIGKILL);
  EXPECT_EQ(s.waitExit(3000), 1) << s.output();
  EXPECT_NE(s.errors().find("error: the link " + board.address() + " was closed by the adapter"),
            std::string::npos)
      << s.output();
}

TEST(LinkopsSimulator, AMessageFromTheAdapterIsShownAndAFatalOneEndsTheServer) {
  for (bool fatal : {false, true}) {
    AdapterBoard board({fatal ? "--fatal-message" : "--message", "power low"});
    ServerOptions o = over(board, {"-d", kDemo, "-r"});
    o.keepStdinOpen = true;
    ServerProcess s(o);
    ASSERT_TRUE(s.waitForOutput("vx4fde__.x)")) << s.output();
    board.signal(SIGUSR2);
    usleep(300000);
    s.type("3 4 + .\r");
    if (fatal) {
      EXPECT_EQ(s.waitExit(), 1);
      EXPECT_NE(s.errors().find("error: the link " + board.address() +
                                " was ended by the adapter: power low"),
                std::string::npos)
          << s.output();
    } else {
      EXPECT_TRUE(s.waitForOutput("3 4 + . 7  ok")) << s.output();
      EXPECT_EQ(s.errors(), "Message from the link adapter: power low\n");
      s.type("BYE\r");
      EXPECT_EQ(s.waitExit(), 0);
    }
  }
}

}  // namespace
}  // namespace vx::test
