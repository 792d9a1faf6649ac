// The vorlix-board program on its own, with the test playing the server on the other end of
// the link: standard input and output, and the two kinds of socket.

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "board/bytes.h"
#include "board/child.h"
#include "core/protocol.h"
#include "image.h"

namespace {

using testbytes::Bytes;
using testbytes::cat;
using testbytes::W;
using testchild::Child;
using testchild::Spawn;

// The limit covers a whole serve() or take() call, not each byte, and is also the limit for
// waiting on the child process.
constexpr int kTimeoutMs = 10000;

// The server's side of the link, reduced to what these tests need: it shows terminal bytes,
// answers read key from a script and the screen width, and takes the stop request.
class ScriptedServer {
 public:
  // The descriptors are borrowed, not closed here. Both may be the same socket, and the write side
  // may be -1 in a test that never sends.
  ScriptedServer(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}

  std::deque<int32_t> keys;
  std::string terminal;
  int stopCode = -1;
  // Set only when serve() meets a request it can't answer; after a timeout or the end of the link
  // it stays empty.
  std::string unexpected;

  void type(std::string_view text) {
    // Going through unsigned char keeps a byte such as 0xE9 at 233 where plain char is signed,
    // instead of sending a negative key.
    for (char c : text) keys.push_back(static_cast<unsigned char>(c));
  }

  // Serves until the stop request, the end of the link, a request it does not know, or the
  // timeout. True after a stop request.
  bool serve() {
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    for (;;) {
      int b = next();
      if (b < 0) return false;
      // 0xFF introduces a request; every other byte is text for the terminal.
      if (b != 0xFF) {
        terminal.push_back(static_cast<char>(b));
        continue;
      }
      int cls = next();
      // A doubled 0xFF stands for one literal 0xFF on the terminal, since a single one would start
      // a request.
      if (cls == 0xFF) {
        terminal.push_back('\xFF');
      } else if (cls == 0) {
        // The byte after the class is the stop code: FF 00 03 ends the session with code 3.
        stopCode = next();
        return true;
      } else if (cls == 2) {
        int fn = next();
        // With the script used up, a read key falls through to the last branch and ends serve() at
        // once, rather than leaving the board waiting until the timeout.
        if (fn == 0 && !keys.empty()) {
          reply(keys.front());
          keys.pop_front();
        } else if (fn == 4) {
          reply(80);
        } else {
          unexpected = "TERM " + std::to_string(fn) + (keys.empty() ? " (script ended)" : "");
          return false;
        }
      } else {
        unexpected = "class " + std::to_string(cls);
        return false;
      }
    }
  }

  // Gives the next byte as 0 to 255, or -1 at the timeout, the end of the link or an error. Reads
  // go in chunks, and what a caller doesn't use stays in buffer_, so bytes that arrive behind
  // those wanted by take() are still there for serve(). deadline_ must be set before the call.
  int next() {
    if (pos_ == buffer_.size()) {
      buffer_.clear(), pos_ = 0;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline_ - std::chrono::steady_clock::now())
                      .count();
      pollfd p{readFd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return -1;
      char chunk[4096];
      ssize_t n = ::read(readFd_, chunk, sizeof chunk);
      if (n <= 0) return -1;
      buffer_.assign(chunk, chunk + n);
    }
    // Without the cast, 0xFF could come out of a signed char as -1 and look like the end of the
    // link.
    return static_cast<uint8_t>(buffer_[pos_++]);
  }

  // Returns fewer than n bytes if the link ends or time runs out, which the callers notice by
  // comparing the result.
  Bytes take(size_t n) {
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    Bytes b;
    // The size is tested before next() is called, so no byte past the n-th is consumed.
    for (int c; b.size() < n && (c = next()) >= 0;) b.push_back(static_cast<uint8_t>(c));
    return b;
  }

  void send(const Bytes& b) const { Child::writeAll(writeFd_, b.data(), b.size()); }
  void reply(int32_t word) const { send(W(word)); }

 private:
  int readFd_, writeFd_;
  std::string buffer_;
  size_t pos_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

// The boot a correct server gives: the boot message, then after the type the image.
Bytes bootMessage() {
  Bytes booter = vxboard::makeBooter();
  return cat({{static_cast<uint8_t>(booter.size())}, booter});
}

// Builds the transfer from the boot file of that name. An unknown name gives an empty result, so
// callers that index into it must name an existing image.
Bytes imageTransfer(const std::string& name) {
  for (const vxboard::BootFile& f : vxboard::bootFiles()) {
    if (f.name != name) continue;
    int32_t firstLength = vxboard::getHeaderField(&f.bytes[8]);
    int32_t secondLength = vxboard::getHeaderField(&f.bytes[16]);
    // The total counts the gap as well, though the file holds only the two sections. The start
    // address goes twice, and the board compares the two.
    Bytes b = cat({W(firstLength + vxboard::kImageGap + secondLength), W(vxboard::kImageFirstStart),
                   W(vxboard::kImageFirstStart)});
    b.insert(b.end(), f.bytes.begin() + 20, f.bytes.begin() + 20 + firstLength);
    b.resize(b.size() + vxboard::kImageGap, 0);
    b.insert(b.end(), f.bytes.begin() + 20 + firstLength, f.bytes.end());
    return b;
  }
  return {};
}

TEST(BoardProgram, BootsOnStandardInputAndRunsForth) {
  Child board(Spawn{{VORLIX_BOARD_BIN, "--type", "10"}});
  ScriptedServer server(board.outputFd(), board.inputFd());
  server.send(bootMessage());
  // The type word is awaited before the image is sent: it shows that the booter has run and is
  // ready for the image.
  EXPECT_EQ(server.take(4), W(10));
  server.send(imageTransfer("vx8fd___.x"));
  // Each \r ends a line for the Forth. The keys are handed out one per read key request, so the
  // whole session can be queued beforehand.
  server.type("1 2 + .\r: SQ DUP * ; 12 SQ .\rNOPE\r3 HALT\r");
  ASSERT_TRUE(server.serve()) << server.unexpected;
  EXPECT_EQ(server.stopCode, 3);
  // The server adds nothing of its own to this text, so the typed lines appear in it because the
  // board echoes them. HALT stops the session before any ok, hence the end after "3 HALT ".
  EXPECT_EQ(server.terminal,
            "Vorlix Forth on the board simulator (transputer type 10, vx8fd___.x)\r\n"
            " ok\r\n"
            "1 2 + . 3  ok\r\n"
            ": SQ DUP * ; 12 SQ . 144  ok\r\n"
            "NOPE NOPE ?\r\n"
            "3 HALT ");
  // The 3 given to HALT goes to the server as the stop code; the program itself still exits with
  // 0.
  EXPECT_EQ(board.wait(kTimeoutMs), 0);
}

TEST(BoardProgram, ReportsAnImageTheServerDamaged) {
  Child board(Spawn{{VORLIX_BOARD_BIN}});
  ScriptedServer server(board.outputFd(), board.inputFd());
  server.send(bootMessage());
  // Without --type the board reports type 0.
  EXPECT_EQ(server.take(4), W(0));
  Bytes image = imageTransfer("vx4fde__.x");
  // The transfer starts with three words, 12 bytes, so this flips one bit in byte 100 of the first
  // section and leaves the length and start words correct.
  image[12 + 100] ^= 1;
  server.send(image);
  server.type("BYE\r");
  ASSERT_TRUE(server.serve()) << server.unexpected;
  // The damage is reported twice, on the server's terminal and on standard error. It doesn't end
  // the session: BYE still works and the exit code is 0.
  EXPECT_NE(server.terminal.find("\r\nvorlix-board: image vx4fde__.x arrived damaged"),
            std::string::npos)
      << server.terminal;
  EXPECT_EQ(board.wait(kTimeoutMs), 0);
  std::string err = testchild::readAll(board.errorFd(), kTimeoutMs);
  EXPECT_NE(err.find("vorlix-board: image vx4fde__.x arrived damaged"), std::string::npos) << err;
}

TEST(BoardProgram, WithoutBootItAsksForAKeyAtOnceAndEndsWithTheLink) {
  Child board(Spawn{{VORLIX_BOARD_BIN, "--no-boot"}});
  ScriptedServer server(board.outputFd(), -1);
  // These must be the very first bytes, so no greeting may come before the request for a key.
  EXPECT_EQ(server.take(3), (Bytes{vx::service::kEscape, vx::service::kTerm, vx::term::kReadKey}));
  board.closeInput();  // the server goes away
  EXPECT_EQ(board.wait(kTimeoutMs), 0);
}

// Takes an address in the form the board prints it and returns a connected descriptor, which the
// caller closes, or -1 on failure.
int connectTo(const std::string& where) {
  if (where.rfind("unix:", 0) == 0) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The structure starts out zeroed and the copy leaves the last byte alone, so the path is
    // always terminated.
    std::strncpy(a.sun_path, where.c_str() + 5, sizeof a.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return fd;
  }
  std::string hostPort = where.substr(4);
  size_t colon = hostPort.rfind(':');
  addrinfo hints{}, *found = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  if (::getaddrinfo(hostPort.substr(0, colon).c_str(), hostPort.substr(colon + 1).c_str(), &hints,
                    &found) != 0)
    return -1;
  int fd = ::socket(found->ai_family, SOCK_STREAM, 0);
  int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  return rc == 0 ? fd : -1;
}

TEST(BoardProgram, ServesOneConnectionOnASocket) {
  std::string dir = testing::TempDir();
  // The process id keeps socket names of simultaneous runs apart, and port 0 lets the system
  // choose a free port.
  for (std::string address :
       {"unix:" + dir + "vorlix-board-" + std::to_string(::getpid()) + ".sock",
        std::string("tcp:127.0.0.1:0")}) {
    Child board(Spawn{{VORLIX_BOARD_BIN, "--no-boot", "--listen", address}});
    std::string err;
    // The test must wait for this line before connecting: it shows that the board is listening,
    // and for TCP it is the only place where the chosen port appears.
    ASSERT_TRUE(testchild::readUntilContains(board.errorFd(), err, "\n", kTimeoutMs)) << address;
    const std::string prefix = "vorlix-board: listening on ";
    ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
    std::string where = err.substr(prefix.size(), err.find('\n') - prefix.size());
    int fd = connectTo(where);
    ASSERT_GE(fd, 0) << where;
    // One socket carries both directions, so it is given for reading and for writing.
    ScriptedServer server(fd, fd);
    server.type("WORDS\r7 HALT\r");
    EXPECT_TRUE(server.serve()) << address << ": " << server.unexpected;
    EXPECT_EQ(server.stopCode, 7) << address;
    EXPECT_NE(server.terminal.find("INCLUDE"), std::string::npos);
    // The board serves this one connection and then exits by itself instead of listening again.
    EXPECT_EQ(board.wait(kTimeoutMs), 0) << address;
    ::close(fd);
  }
}

TEST(BoardProgram, CommandLine) {
  const struct {
    std::vector<std::string> args;
    // The cases expect 0 for help and version, 2 for a command line that makes no sense, and 1
    // when a well-formed request fails, as with a missing device or directory.
    int code;
    std::string says;
  } cases[] = {
      {{"--help"}, 0, "Usage: vorlix-board"},
      {{"--version"}, 0, "vorlix-board, the Vorlix board simulator, version " VORLIX_VERSION "\n"},
      {{"--type"}, 2, "--type needs a value"},
      {{"--type", "ten"}, 2, "--type needs a number, not 'ten'"},
      {{"--listen", "pipe:x"}, 2, "--listen needs tcp:HOST:PORT, linkops:HOST:PORT or unix:PATH"},
      {{"--connect", "pipe:x"}, 2, "--connect needs tcp:HOST:PORT, unix:PATH or a device path"},
      {{"--connect", "tcp:127.0.0.1:1", "--listen", "tcp:127.0.0.1:0"},
       2,
       "--connect and --listen cannot go together"},
      {{"--connect", "/nonexistent/tty"}, 1, "vorlix-board: /nonexistent/tty: No such file"},
      {{"--bogus"}, 2, "unknown option '--bogus'"},
      {{"--make-boot-files", "/nonexistent/boot"},
       1,
       "vorlix-board: the directory /nonexistent/boot does not exist; create it first (mkdir -p "
       "/nonexistent/boot)\n"},
      {{"--make-boot-files", "/etc/hostname"},
       1,
       "vorlix-board: /etc/hostname is not a directory\n"},
      // A label longer than 63 bytes is no host name: the lookup fails without asking a
      // name server.
      {{"--listen", "tcp:" + std::string(64, 'x') + ".invalid:1"},
       1,
       "vorlix-board: tcp:" + std::string(64, 'x') + ".invalid:1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {VORLIX_BOARD_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child board(Spawn{argv});
    // Both outputs are joined, so a case says what is printed but not on which of the two.
    std::string text = testchild::readAll(board.outputFd(), kTimeoutMs) +
                       testchild::readAll(board.errorFd(), kTimeoutMs);
    EXPECT_EQ(board.wait(kTimeoutMs), c.code) << c.args[0];
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

TEST(BoardProgram, WritesItsBootFiles) {
  std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                              ("vorlix-board-files-" + std::to_string(::getpid()));
  // The directory has to exist first, because the program refuses a missing one rather than
  // creating it.
  std::filesystem::create_directories(dir);
  Child board(Spawn{{VORLIX_BOARD_BIN, "--make-boot-files", dir.string()}});
  // Waiting for the exit makes sure the files are completely written before they are read.
  ASSERT_EQ(board.wait(kTimeoutMs), 0);
  for (const vxboard::BootFile& f : vxboard::bootFiles()) {
    std::ifstream in(dir / f.name, std::ios::binary);
    // A file that is missing reads as empty and so fails the comparison too.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), f.bytes) << f.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
