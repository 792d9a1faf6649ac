// The kept case-blind names of a directory against a plain listing of it, after every kind of
// change, and after more changes than the kernel queues.

#include "platform/host/folded_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "support/server_process.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// The plain twin: the first entry in byte order whose folded name is the name's.
std::string listed(const std::string& dir, const std::string& name) {
  std::string found;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string entry = e.path().filename().string();
    if (foldCase(entry) == foldCase(name) && (found.empty() || entry < found)) found = entry;
  }
  return found;
}

std::string kept(FoldedNames& names, int dir, const std::string& name) {
  ErrorCode error = kNoError;
  std::string found = names.find(dir, name, error);
  EXPECT_EQ(error, found.empty() ? kNoSuchFile : kNoError) << name;
  return found;
}

TEST(FoldedNames, AgreeWithAPlainListingAfterEveryChange) {
  TempDir dir;
  const std::string d = dir.file("d");
  fs::create_directories(d);
  // Names that fold alike in several ways, a directory among them.
  const std::vector<std::string> names = {"ab",  "AB",  "Ab", "aB", "c.txt", "C.TXT",
                                          "dir", "DIR", "e",  "E",  "é",     "É"};
  int fd = ::open(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FoldedNames folded(1, 0);  // every directory kept, however small
  std::mt19937 random(7);
  auto pick = [&] { return names[random() % names.size()]; };
  for (int step = 0; step < 600; ++step) {
    std::string a = d + "/" + pick(), b = d + "/" + pick();
    std::error_code ignored;
    switch (random() % 5) {
      case 0:
        std::ofstream(a) << step;
        break;
      case 1:
        fs::remove(a, ignored);
        break;
      case 2:
        fs::rename(a, b, ignored);
        break;
      case 3:
        fs::create_directory(a, ignored);
        break;
      case 4:  // in and out through another directory
        std::ofstream(dir.file("x")) << step;
        fs::rename(dir.file("x"), a, ignored);
        fs::rename(b, dir.file("y"), ignored);
        fs::remove_all(dir.file("y"), ignored);
        break;
    }
    for (const std::string& probe : names) {
      ASSERT_EQ(kept(folded, fd, probe), listed(d, probe)) << "step " << step << ": " << probe;
    }
  }
  EXPECT_EQ(folded.kept(), 1u);
  ::close(fd);
}

// A directory of more entries than may be kept in all is looked through, its table given up
// at the limit, and not kept: every name is still found as a plain listing finds it.
TEST(FoldedNames, ADirectoryOverTheLimitIsLookedThroughAndNotKept) {
  TempDir dir;
  const std::string d = dir.file("d");
  fs::create_directories(d);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i)
    names.push_back("File" + std::to_string(i) + (i % 2 ? ".TXT" : ".txt"));
  for (const std::string& n : names) std::ofstream(d + "/" + n) << n;
  int fd = ::open(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FoldedNames folded(1, 0, 32, 5);
  for (int pass = 0; pass < 2; ++pass)
    for (const std::string& n : names) {
      const std::string probe = foldCase(n);
      EXPECT_EQ(kept(folded, fd, probe), listed(d, probe)) << probe;
    }
  EXPECT_EQ(kept(folded, fd, "none.txt"), "");
  EXPECT_EQ(folded.kept(), 0u);
  // Remembered as too large, it is still looked through afresh: a name made since is found.
  std::ofstream(d + "/Late.Txt") << "late";
  EXPECT_EQ(kept(folded, fd, "LATE.TXT"), "Late.Txt");
  // Once a listing finds it small enough it is kept again.
  for (size_t i = 3; i < names.size(); ++i) fs::remove(d + "/" + names[i]);
  EXPECT_EQ(kept(folded, fd, "file0.txt"), "File0.txt");
  EXPECT_EQ(kept(folded, fd, "FILE1.txt"), "File1.TXT");
  EXPECT_EQ(folded.kept(), 1u);
  EXPECT_EQ(kept(folded, fd, "late.txt"), "Late.Txt");
  ::close(fd);
}

TEST(FoldedNames, MoreChangesThanTheKernelQueuesAreNotLost) {
  size_t queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  if (queued > 100000) GTEST_SKIP() << "the kernel queues " << queued << " changes";
  TempDir dir;
  const std::string d = dir.file("d");
  fs::create_directories(d);
  int fd = ::open(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FoldedNames folded(1, 0);
  std::ofstream(d + "/first") << "";
  EXPECT_EQ(kept(folded, fd, "FIRST"), "first");
  EXPECT_EQ(folded.kept(), 1u);
  for (size_t i = 0; i <= queued; ++i) std::ofstream(d + "/n" + std::to_string(i));
  fs::remove(d + "/first");
  std::ofstream(d + "/Last") << "";
  EXPECT_EQ(kept(folded, fd, "FIRST"), "");
  EXPECT_EQ(kept(folded, fd, "last"), "Last");
  EXPECT_EQ(kept(folded, fd, "N0"), "n0");
  ::close(fd);
}

}  // namespace
}  // namespace vx::test
