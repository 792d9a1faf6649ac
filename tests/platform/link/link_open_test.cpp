// The parse of a VORLIX_LINK value, row by row of the transports' table, and the opens: a link
// that fails to open leaves no descriptor behind (the server reports the error and stops, but
// an embedding program or a retry must not run out of descriptors).

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/link/link_factory.h"
#include "platform/system/exit.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// What a good value gives: the transport's prefix and the fields its open reads.
struct Good {
  std::string value, prefix, host, port, path, path2, command;
  int fdIn = -1, fdOut = -1;
};

TEST(LinkSetting, GoodValuesGiveTheirTransportAndFields) {
  const Good cases[] = {
      {.value = "", .prefix = "b004"},
      {.value = "b004", .prefix = "b004"},
      {.value = "tcp:localhost:4000", .prefix = "tcp:", .host = "localhost", .port = "4000"},
      {.value = "tcp:[::1]:1", .prefix = "tcp:", .host = "::1", .port = "1"},
      {.value = "tcp:h:65535", .prefix = "tcp:", .host = "h", .port = "65535"},
      {.value = "unix:/tmp/s", .prefix = "unix:", .path = "/tmp/s"},
      {.value = "fd:3", .prefix = "fd:", .fdIn = 3, .fdOut = 3},
      {.value = "fd:0,1", .prefix = "fd:", .fdIn = 0, .fdOut = 1},
      {.value = "exec:vorlix-board --no-boot",
       .prefix = "exec:",
       .command = "vorlix-board --no-boot"},
      {.value = "fifo:a,b", .prefix = "fifo:", .path = "a", .path2 = "b"},
      {.value = "linkops:adapter", .prefix = "linkops:", .host = "adapter"},
      {.value = "/dev/link0", .prefix = "/", .path = "/dev/link0"},
      {.value = "tcp-listen:5000", .prefix = "tcp-listen:", .host = "127.0.0.1", .port = "5000"},
      {.value = "tcp-listen:0", .prefix = "tcp-listen:", .host = "127.0.0.1", .port = "0"},
      {.value = "tcp-listen:0.0.0.0:5000",
       .prefix = "tcp-listen:",
       .host = "0.0.0.0",
       .port = "5000"},
      {.value = "tcp-listen:[::1]:5000", .prefix = "tcp-listen:", .host = "::1", .port = "5000"},
      {.value = "unix-listen:/tmp/s", .prefix = "unix-listen:", .path = "/tmp/s"},
      {.value = "pty", .prefix = "pty"},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.value);
    LinkSpec spec = parseLinkSpec(c.value);
    ASSERT_NE(spec.transport, nullptr);
    EXPECT_EQ(spec.transport->prefix, c.prefix);
    if (c.prefix == "linkops:") {
      EXPECT_EQ(spec.host, c.host);  // its own parse has its own tests
      continue;
    }
    EXPECT_EQ(spec.host, c.host);
    EXPECT_EQ(spec.port, c.port);
    EXPECT_EQ(spec.path, c.path);
    EXPECT_EQ(spec.path2, c.path2);
    EXPECT_EQ(spec.command, c.command);
    EXPECT_EQ(spec.fdIn, c.fdIn);
    EXPECT_EQ(spec.fdOut, c.fdOut);
  }
}

TEST(LinkSetting, BadValuesAreRefusedWithTheFormExpected) {
  const std::string all =
      "expected b004, tcp:HOST:PORT, unix:PATH, fd:N, fd:R,W, exec:COMMAND, fifo:IN,OUT, "
      "tcp-listen:[HOST:]PORT, unix-listen:PATH, pty, linkops:HOST[:PORT][/RESOURCE] or a "
      "device path";
  const struct {
    std::string value, why;
  } cases[] = {
      {"serial:/dev/x", all},
      {"b0040", all},
      {"B004", all},
      {"dev/link0", all},
      {"tcp:", "expected tcp:HOST:PORT"},
      {"tcp:host", "expected tcp:HOST:PORT"},
      {"tcp::4000", "expected tcp:HOST:PORT"},
      {"tcp:host:", "expected tcp:HOST:PORT"},
      {"tcp:host:0", "the port must be a number from 1 to 65535"},
      {"tcp:host:65536", "the port must be a number from 1 to 65535"},
      {"tcp:host:http", "the port must be a number from 1 to 65535"},
      {"tcp:host:-1", "the port must be a number from 1 to 65535"},
      {"tcp:host:99999999999999999999", "the port must be a number from 1 to 65535"},
      {"tcp:host:4000x", "the port must be a number from 1 to 65535"},
      {"unix:", "expected unix:PATH"},
      {"fd:", "expected fd:N or fd:R,W"},
      {"fd:abc", "expected fd:N or fd:R,W"},
      {"fd:3x", "expected fd:N or fd:R,W"},
      {"fd:-1", "expected fd:N or fd:R,W"},
      {"fd:+3", "expected fd:N or fd:R,W"},
      {"fd: 3", "expected fd:N or fd:R,W"},
      {"fd:3,", "expected fd:N or fd:R,W"},
      {"fd:,4", "expected fd:N or fd:R,W"},
      {"fd:3,b", "expected fd:N or fd:R,W"},
      {"fd:3,4,5", "expected fd:N or fd:R,W"},
      {"fd:99999999999", "expected fd:N or fd:R,W"},
      {"exec:", "expected exec:COMMAND"},
      {"fifo:", "expected fifo:IN,OUT"},
      {"fifo:a", "expected fifo:IN,OUT"},
      {"fifo:,b", "expected fifo:IN,OUT"},
      {"fifo:a,", "expected fifo:IN,OUT"},
      {"tcp-listen:", "the port must be a number from 0 to 65535"},
      {"tcp-listen:host:", "expected tcp-listen:[HOST:]PORT"},
      {"tcp-listen::5000", "expected tcp-listen:[HOST:]PORT"},
      {"tcp-listen:65536", "the port must be a number from 0 to 65535"},
      {"tcp-listen:5000x", "the port must be a number from 0 to 65535"},
      {"unix-listen:", "expected unix-listen:PATH"},
      {"pty:", all},
      {"ptyx", all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    try {
      parseLinkSpec(c.value);
      ADD_FAILURE() << "taken";
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()), "bad VORLIX_LINK value '" + c.value + "': " + c.why);
    }
  }
}

// Every row of the table is reached by its own prefix and named in the list of the forms.
TEST(LinkSetting, EveryTransportIsListed) {
  const std::string usages = linkUsages();
  for (const LinkTransport& t : linkTransports()) {
    SCOPED_TRACE(t.prefix);
    EXPECT_NE(usages.find(t.usage), std::string::npos);
    EXPECT_NE(t.parse, nullptr);
    EXPECT_NE(t.open, nullptr);
  }
}

TEST(LinkOpen, FailureClosesWhatItOpened) {
  TempDir dir;
  std::string fifo = dir.file("in");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Each fails after a descriptor was made: the socket before its connect, the FIFO's input
  // end before its output end.
  for (std::string value :
       {"unix:" + dir.file("nobody.sock"), "fifo:" + fifo + "," + dir.file("none")}) {
    SCOPED_TRACE(value);
    LinkSpec spec = parseLinkSpec(value);
    int before = openDescriptors();
    EXPECT_THROW(openLink(spec, 0x150, 0x160), HostError);
    EXPECT_EQ(openDescriptors(), before);
  }
}

// A socket that cannot be made (no descriptor left) is reported with its reason.
TEST(LinkOpen, ASocketThatCannotBeMadeSaysWhy) {
#ifdef __SANITIZE_ADDRESS__
  // UBSan's type check of a virtual call tests memory through a pipe of its own: at the
  // limit it gets no descriptor and reports a fault that is none. The plain build runs it.
  GTEST_SKIP() << "the sanitizers need descriptors of their own at the descriptor limit";
#endif
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit none = was;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);  // no descriptor can be made
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  std::string message;
  try {
    openLink(parseLinkSpec("tcp:127.0.0.1:1"), 0x150, 0x160);
  } catch (const HostError& e) {
    message = e.what();
  }
  setrlimit(RLIMIT_NOFILE, &was);
  EXPECT_EQ(message, std::string("VORLIX_LINK: cannot connect to tcp:127.0.0.1:1: ") +
                         std::strerror(EMFILE));
}

}  // namespace
}  // namespace vx::test
