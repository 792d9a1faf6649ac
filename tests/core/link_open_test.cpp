// A link that fails to open leaves no descriptor behind: the server reports the error and
// stops, but an embedding program (or a retry) must not run out of descriptors.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace vx::test
