// The stream over a file: text translation, the end-of-file and error indicators, positions,
// and what becomes of pending output, with a file held in memory.

#include "services/stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace vx::test {
namespace {

// A file in memory; writes can be made to fail (a full disk).
struct MemoryFile : FileDevice {
  std::string& data;
  long pos = 0;
  bool failWrites = false;
  bool* closed = nullptr;
  explicit MemoryFile(std::string& d) : data(d) {}
  long read(void* p, size_t n, ErrorCode&) override {
    size_t k = pos < static_cast<long>(data.size()) ? std::min(n, data.size() - pos) : 0;
    std::memcpy(p, data.data() + pos, k);
    pos += static_cast<long>(k);
    return static_cast<long>(k);
  }
  long write(const void* p, size_t n, ErrorCode& error) override {
    if (failWrites) {
      error = kNoSpaceOnDevice;
      return -1;
    }
    if (data.size() < pos + n) data.resize(pos + n);
    std::memcpy(data.data() + pos, p, n);
    pos += static_cast<long>(n);
    return static_cast<long>(n);
  }
  long seek(long offset, int whence, ErrorCode& error) override {
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos : static_cast<long>(data.size());
    if (base + offset < 0) {
      error = kInvalidArgument;
      return -1;
    }
    return pos = base + offset;
  }
  bool resize(long size, ErrorCode&) override {
    data.resize(static_cast<size_t>(size));
    return true;
  }
  bool close(ErrorCode&) override {
    if (closed) *closed = true;
    return true;
  }
};

struct Fixture {
  std::string data;
  ErrorCode lastError = kNoError;
  MemoryFile* file = nullptr;
  std::unique_ptr<Stream> open(std::string_view mode, size_t buffer = 4096) {
    auto f = std::make_unique<MemoryFile>(data);
    file = f.get();
    return std::make_unique<Stream>(std::move(f), mode, lastError, buffer);
  }
};

TEST(Stream, TextReadingDropsCarriageReturnsAndEndsAtCtrlZ) {
  Fixture f;
  f.data = "one\r\ntwo\r\n\x1Ahidden";
  auto s = f.open("r");
  char buf[64];
  EXPECT_EQ(s->read(buf, sizeof buf), 8u);
  EXPECT_EQ(std::string(buf, 8), "one\ntwo\n");
  EXPECT_TRUE(s->eof());
  EXPECT_EQ(s->read(buf, sizeof buf), 0u);  // stays at the Ctrl-Z
  EXPECT_EQ(s->tell(), 10);

  auto b = f.open("rb");
  EXPECT_EQ(b->read(buf, sizeof buf), f.data.size());
  EXPECT_EQ(std::string(buf, f.data.size()), f.data);
}

TEST(Stream, TextWritingTurnsLineFeedsIntoCrLf) {
  Fixture f;
  {
    auto s = f.open("w");
    EXPECT_EQ(s->write("a\nb", 3), 3u);
    EXPECT_EQ(s->tell(), 4);
    EXPECT_EQ(f.data, "");  // still buffered
  }                         // the destructor writes it out
  EXPECT_EQ(f.data, "a\r\nb");
  auto b = f.open("rb+");
  b->write("\n", 1);
  b->flush();
  EXPECT_EQ(f.data, "\n\r\nb");
}

TEST(Stream, ReadLineInPiecesAndAtTheEnd) {
  Fixture f;
  f.data = "abcdef\nxy";
  auto s = f.open("rb");
  std::string line;
  EXPECT_TRUE(s->readLine(line, 4));
  EXPECT_EQ(line, "abcd");
  EXPECT_TRUE(s->readLine(line, 4));
  EXPECT_EQ(line, "ef\n");
  EXPECT_TRUE(s->readLine(line, 0));  // reads nothing, does not fail
  EXPECT_EQ(line, "");
  EXPECT_TRUE(s->readLine(line, 10));
  EXPECT_EQ(line, "xy");
  EXPECT_FALSE(s->readLine(line, 10));
  EXPECT_TRUE(s->eof());
}

TEST(Stream, SwitchingBetweenReadingAndWritingKeepsThePosition) {
  Fixture f;
  f.data = "0123456789";
  auto s = f.open("rb+");
  char buf[3];
  EXPECT_EQ(s->read(buf, 3), 3u);  // the whole file is read ahead
  EXPECT_EQ(s->write("XY", 2), 2u);
  EXPECT_EQ(s->tell(), 5);
  EXPECT_EQ(s->read(buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "56");
  EXPECT_TRUE(s->seek(-1, SEEK_END));
  EXPECT_EQ(s->tell(), 9);
  EXPECT_FALSE(s->seek(-20, SEEK_CUR));
  EXPECT_EQ(f.lastError, 19);
  EXPECT_EQ(s->tell(), 9);
  EXPECT_EQ(f.data, "012XY56789");
}

TEST(Stream, OutputThatCannotBeWrittenIsDroppedAndTheStreamStillCloses) {
  Fixture f;
  bool closed = false;
  auto s = f.open("wb", 4);
  f.file->closed = &closed;
  f.file->failWrites = true;
  EXPECT_EQ(s->write("abcdef", 6), 4u);  // the buffer takes four, then writing out fails
  EXPECT_TRUE(s->error());
  EXPECT_EQ(f.lastError, 28);
  f.file->failWrites = false;
  EXPECT_TRUE(s->flush());  // the failed bytes are not written later, at a place none expects
  EXPECT_EQ(f.data, "");
  EXPECT_EQ(s->write("gh", 2), 2u);
  f.file->failWrites = true;
  EXPECT_FALSE(s->close());
  EXPECT_FALSE(s->isOpen());
  EXPECT_TRUE(closed);
  EXPECT_EQ(f.data, "");
}

TEST(Stream, DirectionsTheModeDoesNotGiveFail) {
  Fixture f;
  f.data = "abc";
  auto r = f.open("rb");
  EXPECT_FALSE(r->putByte('x'));
  EXPECT_TRUE(r->error());
  EXPECT_EQ(f.lastError, 6);
  auto w = f.open("wb");
  EXPECT_EQ(w->getByte(), -1);
  EXPECT_TRUE(w->error());
}

}  // namespace
}  // namespace vx::test
