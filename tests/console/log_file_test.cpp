// The log file: its notices, its text-stream contents and its openings, with files in memory.

#include "console/log_file.h"

#include <gtest/gtest.h>

#include "console/memory_files.h"
#include "support/fakes.h"

namespace vx::test {
namespace {

// The length comes from the view, and bytes such as 0xFF reach the log as unsigned values.
void write(LogFile& log, std::string_view text) {
  log.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The argument chooses whether a notice is printed: the calls with 1 give the four notices in
// order, the calls with 0 add none.
TEST(LogFile, NoticesOfOpenAndClose) {
  FakeConsole console;
  MemoryFiles files;
  LogFile log(console, files.opener());
  log.close(1);
  log.open(1);
  log.open(1);
  EXPECT_EQ(files.opens, 1);
  log.close(1);
  log.open(0);
  log.open(0);
  log.close(0);
  log.close(0);
  EXPECT_EQ(console.out, "<log not open><log open><log already open><log closed>");
  EXPECT_EQ(console.flushed, console.out);

  // From here the opener fails: open(0) stays silent, open(1) reports it, and the log remains
  // closed.
  files.refuse = true;
  console.out.clear();
  log.open(0);
  log.open(1);
  EXPECT_EQ(console.out, "<log open failed>");
  EXPECT_FALSE(log.isOpen());
}

TEST(LogFile, EachOpeningAppendsTheBytesAsTheyCame) {
  FakeConsole console;
  MemoryFiles files;
  LogFile log(console, files.opener());
  write(log, "lost\n");  // closed: nowhere
  log.open(1);
  write(log, "one\n");
  log.close(1);
  write(log, "lost\n");
  log.open(1);
  write(log, "two\r\n\x1B[m\xFF");
  log.close(1);
  // Both openings went to the same file, and the second kept what the first had written.
  ASSERT_EQ(files.files.size(), 1u);
  EXPECT_EQ(files.files["vorlix.log"], "one\ntwo\r\n\x1B[m\xFF");
}

}  // namespace
}  // namespace vx::test
