// Find and open: the places it tries, in order, and the error it leaves; the mode table.

#include "services/file_lookup.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace vx::test {
namespace {

// A file system that records every open and has only the files it is given; each missing
// attempt fails with a number of its own so the test can tell which error was left.
struct RecordingFiles : HostFiles {
  std::vector<std::string> attempts;
  std::set<std::string> present;
  int nextError = 100;
  std::unique_ptr<FileDevice> open(std::string_view name, const std::string* dir,
                                   const FileOpenMode&, ErrorCode& error) override {
    std::string where = (dir ? *dir + "|" : std::string()) + std::string(name);
    attempts.push_back(where);
    if (!present.count(where)) {
      error = static_cast<ErrorCode>(nextError++);
      return nullptr;
    }
    struct Empty : FileDevice {
      long read(void*, size_t, ErrorCode&) override { return 0; }
      long write(const void*, size_t n, ErrorCode&) override { return static_cast<long>(n); }
      long seek(long, int, ErrorCode&) override { return 0; }
      bool resize(long, ErrorCode&) override { return true; }
      bool close(ErrorCode&) override { return true; }
    };
    return std::make_unique<Empty>();
  }
  ErrorCode remove(std::string_view) override { return kNoError; }
  ErrorCode rename(std::string_view, std::string_view) override { return kNoError; }
  ErrorCode changeDirectory(std::string_view) override { return kNoError; }
  void selectDrive(int) override {}
  int currentDrive() override { return 2; }
  ErrorCode currentDirectory(std::string&) override { return kNoError; }
};

TEST(FileLookup, SearchOrderAndTheErrorOfTheLastAttempt) {
  struct Case {
    std::optional<std::string> install;
    int selector;
    std::vector<std::string> attempts;
  };
  const Case cases[] = {
      {"/opt/vx",
       kSearchAll,
       {"x.f", "/opt/vx|x.f", "/opt/vx|bin\\x.f", "/opt/vx|include\\x.f", "/opt/vx|doc\\x.f"}},
      {"/opt/vx", kSearchBin, {"x.f", "/opt/vx|x.f", "/opt/vx|bin\\x.f"}},
      {"/opt/vx", kSearchInclude, {"x.f", "/opt/vx|x.f", "/opt/vx|include\\x.f"}},
      {"/opt/vx", kSearchDoc, {"x.f", "/opt/vx|x.f", "/opt/vx|doc\\x.f"}},
      // Without an install directory the bare name is tried twice, then the subdirectories
      // relative to the current directory.
      {std::nullopt, kSearchAll, {"x.f", "x.f", "bin\\x.f", "include\\x.f", "doc\\x.f"}},
  };
  for (const Case& c : cases) {
    RecordingFiles files;
    FileLookup lookup(files, c.install);
    Opened opened = lookup.findAndOpen("x.f", 3, c.selector);
    EXPECT_EQ(opened.value, nullptr);
    EXPECT_EQ(files.attempts, c.attempts);
    EXPECT_EQ(opened.error, 100 + static_cast<int>(c.attempts.size()) - 1);
  }
}

TEST(FileLookup, TheFirstPlaceThatOpensEndsTheSearch) {
  RecordingFiles files;
  files.present = {"/opt/vx|include\\x.f", "/opt/vx|doc\\x.f"};
  FileLookup lookup(files, std::string("/opt/vx"));
  EXPECT_NE(lookup.findAndOpen("x.f", 0, kSearchAll).value, nullptr);
  EXPECT_EQ(files.attempts.back(), "/opt/vx|include\\x.f");
  files.attempts.clear();
  EXPECT_EQ(lookup.findAndOpen("x.f", 3, kSearchBin).value, nullptr);  // not in bin
  EXPECT_EQ(files.attempts.size(), 3u);
}

TEST(FileLookup, AccessCodeSelectsTheRow) {
  EXPECT_EQ(accessModeLookup(false, 0)->index, 0);
  EXPECT_EQ(accessModeLookup(false, 5)->index, 5);
  EXPECT_EQ(accessModeLookup(false, 6)->index, 6);  // an open may select the create rows
  EXPECT_EQ(accessModeLookup(false, 11)->index, 11);
  EXPECT_EQ(accessModeLookup(false, 12), nullptr);
  EXPECT_EQ(accessModeLookup(false, -1), nullptr);        // 0xFFFF, unsigned
  EXPECT_EQ(accessModeLookup(false, 0x10003)->index, 3);  // the low 16 bits only
  EXPECT_EQ(accessModeLookup(true, 1)->index, 7);
  EXPECT_EQ(accessModeLookup(true, 6), nullptr);
}

}  // namespace
}  // namespace vx::test
