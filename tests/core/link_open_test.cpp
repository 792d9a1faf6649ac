// A link that fails to open leaves no descriptor behind: the server reports the error and
// stops, but an embedding program (or a retry) must not run out of descriptors.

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
