// The stream over a file: text translation, the end-of-file and error indicators, positions,
// and what becomes of pending output, with a file held in memory.

#include "services/stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vx::test {
namespace {

// A file in memory; writes can be made to fail (a full disk), or to stop at a size (a disk
// that fills up: the write that reaches it is cut short, the next one fails). It keeps the
// size of every read and write that the stream asked of it.
struct MemoryFile : FileDevice {
  std::string& data;
  long pos = 0;
  bool failWrites = false;
  long capacity = -1;  // none
  bool* closed = nullptr;
  std::vector<size_t> reads, writes;
  explicit MemoryFile(std::string& d) : data(d) {}
  long read(void* p, size_t n, ErrorCode&) override {
    reads.push_back(n);
    size_t k = pos < static_cast<long>(data.size()) ? std::min(n, data.size() - pos) : 0;
    std::memcpy(p, data.data() + pos, k);
    pos += static_cast<long>(k);
    return static_cast<long>(k);
  }
  long write(const void* p, size_t n, ErrorCode& error) override {
    writes.push_back(n);
    if (capacity >= 0) n = std::min<size_t>(n, static_cast<size_t>(std::max(0L, capacity - pos)));
    if (failWrites || (capacity >= 0 && n == 0)) {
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
  MemoryFile* file = nullptr;
  std::unique_ptr<Stream> open(std::string_view mode, size_t buffer = 4096) {
    auto f = std::make_unique<MemoryFile>(data);
    file = f.get();
    return std::make_unique<Stream>(std::move(f), mode, buffer);
  }
};

TEST(Stream, TextReadingDropsCarriageReturnsAndEndsAtCtrlZ) {
  Fixture f;
  f.data = "one\r\ntwo\r\n\x1Ahidden";
  auto s = f.open("r");
  char buf[64];
  EXPECT_EQ(s->read(buf, sizeof buf).value, 8u);
  EXPECT_EQ(std::string(buf, 8), "one\ntwo\n");
  EXPECT_TRUE(s->eof());
  EXPECT_EQ(s->read(buf, sizeof buf).value, 0u);  // stays at the Ctrl-Z
  EXPECT_EQ(s->tell().value, 10);

  auto b = f.open("rb");
  EXPECT_EQ(b->read(buf, sizeof buf).value, f.data.size());
  EXPECT_EQ(std::string(buf, f.data.size()), f.data);
}

TEST(Stream, TextWritingTurnsLineFeedsIntoCrLf) {
  Fixture f;
  {
    auto s = f.open("w");
    EXPECT_EQ(s->write("a\nb", 3).value, 3u);
    EXPECT_EQ(s->tell().value, 4);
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
  EXPECT_TRUE(s->readLine(line, 4).value);
  EXPECT_EQ(line, "abcd");
  EXPECT_TRUE(s->readLine(line, 4).value);
  EXPECT_EQ(line, "ef\n");
  EXPECT_TRUE(s->readLine(line, 0).value);  // reads nothing, does not fail
  EXPECT_EQ(line, "");
  EXPECT_TRUE(s->readLine(line, 10).value);
  EXPECT_EQ(line, "xy");
  EXPECT_FALSE(s->readLine(line, 10).value);
  EXPECT_TRUE(s->eof());
}

TEST(Stream, SwitchingBetweenReadingAndWritingKeepsThePosition) {
  Fixture f;
  f.data = "0123456789";
  auto s = f.open("rb+");
  char buf[3];
  EXPECT_EQ(s->read(buf, 3).value, 3u);  // the whole file is read ahead
  EXPECT_EQ(s->write("XY", 2).value, 2u);
  EXPECT_EQ(s->tell().value, 5);
  EXPECT_EQ(s->read(buf, 2).value, 2u);
  EXPECT_EQ(std::string(buf, 2), "56");
  EXPECT_TRUE(s->seek(-1, SEEK_END));
  EXPECT_EQ(s->tell().value, 9);
  Status before = s->seek(-20, SEEK_CUR);
  EXPECT_FALSE(before);
  EXPECT_EQ(before.error, 19);
  EXPECT_EQ(s->tell().value, 9);
  EXPECT_EQ(f.data, "012XY56789");
}

TEST(Stream, OutputThatCannotBeWrittenIsDroppedAndTheStreamStillCloses) {
  Fixture f;
  bool closed = false;
  auto s = f.open("wb", 4);
  f.file->closed = &closed;
  f.file->failWrites = true;
  Result<size_t> written = s->write("abcdef", 6);
  EXPECT_EQ(written.value, 4u);  // the buffer takes four, then writing out fails
  EXPECT_TRUE(s->error());
  EXPECT_EQ(written.error, 28);
  f.file->failWrites = false;
  EXPECT_TRUE(s->flush());  // the failed bytes are not written later, at a place none expects
  EXPECT_EQ(f.data, "");
  EXPECT_EQ(s->write("gh", 2).value, 2u);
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
  Status put = r->putByte('x');
  EXPECT_FALSE(put);
  EXPECT_TRUE(r->error());
  EXPECT_EQ(put.error, 6);
  auto w = f.open("wb");
  char c;
  Result<size_t> got = w->read(&c, 1);
  EXPECT_EQ(got.value, 0u);
  EXPECT_TRUE(got.failed);
  EXPECT_EQ(got.error, 6);
  EXPECT_TRUE(w->error());
}

// Lines of every length from 0 to a few buffers: line ends fall on every place of a buffer, and
// the runs between them are shorter than a buffer, as long and longer.
std::string linesOfEveryLength() {
  std::string data;
  for (int n = 0; n < 40; ++n) {
    for (int k = 0; k < n; ++k) data.push_back(static_cast<char>('a' + (n + k) % 26));
    data.push_back('\n');
  }
  return data;
}

TEST(Stream, WritesInPiecesLeaveWhatByteByByteWritesLeave) {
  const std::string data = linesOfEveryLength();
  for (const char* mode : {"wb", "w"})
    for (size_t buffer : {size_t{0}, size_t{1}, size_t{4}, size_t{16}})
      for (bool gathered : {false, true})
        for (size_t piece : {size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{16}, size_t{17},
                             size_t{33}, data.size()}) {
          SCOPED_TRACE(std::string(mode) + " buffer " + std::to_string(buffer) +
                       (gathered ? " gathered" : "") + " pieces of " + std::to_string(piece));
          Fixture twin;
          auto t = twin.open(mode, buffer);
          for (char c : data) ASSERT_TRUE(t->putByte(static_cast<uint8_t>(c)));
          ASSERT_TRUE(t->flush());
          Fixture f;
          auto s = f.open(mode, buffer);
          if (gathered) s->gather(data.size());
          for (size_t at = 0; at < data.size(); at += piece) {
            size_t k = std::min(piece, data.size() - at);
            ASSERT_EQ(s->write(data.data() + at, k).value, k);
          }
          EXPECT_EQ(s->tell().value, t->tell().value);
          ASSERT_TRUE(s->flush());
          EXPECT_EQ(f.data, twin.data);
          EXPECT_FALSE(s->error());
        }
}

TEST(Stream, ManyBytesReachTheFileInFewWrites) {
  struct Case {
    const char* what;
    const char* mode;
    size_t gather;  // 0: none
    std::vector<size_t> pieces;
    size_t flushAfter;           // pieces written before a flush in the middle (none: all of them)
    std::vector<size_t> writes;  // what the file is asked to write, the last flush's included
  } cases[] = {
      {"a gathered request is one write at its flush", "wb", 10000, {6000, 4000}, 2, {10000}},
      {"a gathered request in small pieces too",
       "wb",
       10000,
       std::vector<size_t>(100, 100),
       100,
       {10000}},
      {"a request above the largest gather goes in gathers",
       "wb",
       70000,
       {30000, 30000, 10000},
       3,
       {65536, 4464}},
      {"ungathered, the buffer fills once and the rest goes straight",
       "wb",
       0,
       {10000},
       1,
       {4096, 5904}},
      {"ungathered small pieces fill the buffer",
       "wb",
       0,
       std::vector<size_t>(10, 1000),
       10,
       {4096, 4096, 1808}},
      {"a gather ends at the flush", "wb", 10000, {100, 5000}, 1, {100, 4096, 904}},
      {"text is gathered with its line ends", "w", 9000, {8000}, 1, {8000 + 8000 / 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    auto s = f.open(c.mode);
    if (c.gather) s->gather(c.gather);
    std::string expected;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      std::string piece(c.pieces[i], 'x');
      for (size_t k = 9; k < piece.size(); k += 10) piece[k] = '\n';
      ASSERT_EQ(s->write(piece.data(), piece.size()).value, piece.size());
      expected += piece;
      if (i + 1 == c.flushAfter) {
        ASSERT_TRUE(s->flush());
      }
    }
    ASSERT_TRUE(s->flush());
    EXPECT_EQ(f.file->writes, c.writes);
    if (std::string(c.mode) == "wb") {
      EXPECT_EQ(f.data, expected);
    }
  }
}

TEST(Stream, OutputThatTheFileCannotTakeIsNeverReportedWritten) {
  // However the bytes come and wherever the disk fills, either every byte was taken and the
  // flush succeeded, with all of them in the file, or the stream tells of the failure; and the
  // file holds the bytes in order, with nothing after a gap.
  const std::string data = linesOfEveryLength();
  for (const char* mode : {"wb", "w"})
    for (size_t buffer : {size_t{0}, size_t{4}, size_t{16}})
      for (bool gathered : {false, true})
        for (size_t piece : {size_t{1}, size_t{5}, size_t{37}, data.size()})
          for (long capacity = 0; capacity < 120; capacity += 7) {
            SCOPED_TRACE(std::string(mode) + " buffer " + std::to_string(buffer) +
                         (gathered ? " gathered" : "") + " pieces of " + std::to_string(piece) +
                         " capacity " + std::to_string(capacity));
            Fixture whole;
            auto w = whole.open(mode);
            w->write(data.data(), data.size());
            w->flush();
            Fixture f;
            auto s = f.open(mode, buffer);
            f.file->capacity = capacity;
            if (gathered) s->gather(data.size());
            bool allTaken = true;
            ErrorCode failure = kNoError;
            for (size_t at = 0; at < data.size() && allTaken; at += piece) {
              size_t k = std::min(piece, data.size() - at);
              Result<size_t> written = s->write(data.data() + at, k);
              allTaken = written.value == k;
              if (written.failed) failure = written.error;
            }
            Status flushed = s->flush();
            if (flushed.failed) failure = flushed.error;
            if (allTaken && flushed) {
              EXPECT_EQ(f.data, whole.data);
            } else {
              EXPECT_TRUE(s->error());
              EXPECT_EQ(failure, kNoSpaceOnDevice);
            }
            EXPECT_EQ(f.data, whole.data.substr(0, f.data.size()));
          }
}

// Runs a script of stream operations, one a word, and tells what each gave:
//   rN    read N bytes                        "r:" and the bytes
//   lN    read a line of at most N            "l:" and the line, or "l-" when it fails
//   w:T   write T                             "w" and the count taken
//   t     the position                        "t" and it
//   sN cN eN  seek to N, by N, N from the end "s", or "s-" when it fails
//   zN    resize the file to N                "z"
//   e     the end-of-file indicator           "e0" or "e1"
//   !P:T  the file changes behind the stream: T written at P (no answer)
//   K     a keyboard's Ctrl-Z from now on (no answer)
//   R     the sizes read from the file since the last R  "R" and them, "," between
std::string run(Fixture& f, Stream& s, const std::string& script) {
  std::string out;
  size_t readsSeen = 0;
  for (size_t at = 0; at < script.size();) {
    size_t end = script.find(' ', at);
    if (end == std::string::npos) end = script.size();
    std::string op = script.substr(at, end - at);
    at = end + 1;
    std::string arg = op.substr(1);
    std::string said;
    switch (op[0]) {
      case 'r': {
        std::string buf(std::stoul(arg), '\0');
        buf.resize(s.read(buf.data(), buf.size()).value);
        said = "r:" + buf;
        break;
      }
      case 'l': {
        std::string line;
        said = s.readLine(line, std::stoi(arg)).value ? "l:" + line : "l-";
        break;
      }
      case 'w':
        said = "w" + std::to_string(s.write(arg.data() + 1, arg.size() - 1).value);
        break;
      case 't':
        said = "t" + std::to_string(s.tell().value);
        break;
      case 's':
      case 'c':
      case 'e':
        if (op[0] == 'e' && arg.empty()) {
          said = s.eof() ? "e1" : "e0";
          break;
        }
        said = s.seek(std::stol(arg), op[0] == 's'   ? SEEK_SET
                                      : op[0] == 'c' ? SEEK_CUR
                                                     : SEEK_END)
                   ? "s"
                   : "s-";
        break;
      case 'z':
        said = s.resize(std::stol(arg)) ? "z" : "z-";
        break;
      case '!': {
        size_t colon = arg.find(':');
        size_t p = std::stoul(arg.substr(0, colon));
        std::string text = arg.substr(colon + 1);
        if (f.data.size() < p + text.size()) f.data.resize(p + text.size());
        f.data.replace(p, text.size(), text);
        continue;
      }
      case 'K':
        s.endEachReadAtCtrlZ();
        continue;
      case 'R':
        said = "R";
        for (; readsSeen < f.file->reads.size(); ++readsSeen)
          said += (said.size() > 1 ? "," : "") + std::to_string(f.file->reads[readsSeen]);
        break;
    }
    out += (out.empty() ? "" : " ") + said;
  }
  return out;
}

TEST(Stream, ReadAhead) {
  struct Case {
    const char* checks;
    const char* mode;
    size_t buffer;
    const char* file;
    const char* script;
    const char* said;
    const char* fileAfter;  // null: unchanged
  } cases[] = {
      {"a small read takes a buffer's worth ahead, the next ones take from it", "rb", 4,
       "0123456789", "r1 R r2 R r1 R r1 R", "r:0 R4 r:12 R r:3 R r:4 R4", nullptr},
      {"a read of a buffer's worth or more goes straight into the caller's memory", "rb", 4,
       "0123456789", "r6 R r1 R", "r:012345 R6 r:6 R4", nullptr},
      {"what is left ahead is taken first, then the rest straight", "rb", 4, "0123456789",
       "r1 r7 R", "r:0 r:1234567 R4,4", nullptr},
      {"without a buffer a keyboard is read ahead 512 bytes at a time", "r", 0, "ab\ncd\n",
       "l9 R l9 R", "l:ab\n R512 l:cd\n R", nullptr},
      {"the position is the reader's, not the file's", "rb", 4, "0123456789", "r1 t r4 t",
       "r:0 t1 r:1234 t5", nullptr},
      {"a write after a read goes where the reader is", "rb+", 4, "0123456789", "r3 w:XY t r2",
       "r:012 w2 t5 r:56", "012XY56789"},
      {"the read-ahead holds what the file held when it was read", "rb", 4, "0123456789",
       "r1 !1:ab r2", "r:0 r:12", "0ab3456789"},
      {"a seek drops the read-ahead", "rb", 4, "0123456789", "r1 !1:ab s1 r2", "r:0 s r:ab",
       "0ab3456789"},
      {"a seek by 0 drops it as well", "rb", 4, "0123456789", "r1 !1:a c0 r1 t", "r:0 s r:a t2",
       "0a23456789"},
      {"a seek from the end lands past the read-ahead", "rb", 4, "0123456789", "r1 e-2 r9 t",
       "r:0 s r:89 t10", nullptr},
      {"a resize leaves the read-ahead and the position", "rb+", 4, "0123456789", "r1 z2 r3 t",
       "r:0 z r:123 t4", "01"},
      {"pending output goes out before a read", "wb+", 4, "", "w:abc r1 t s0 r9",
       "w3 r: t3 s r:abc", "abc"},
      {"a text read drops a CR at the end of the read-ahead", "r", 3, "ab\r\ncd\r\n", "l9 l9 l9",
       "l:ab\n l:cd\n l-", nullptr},
      {"a Ctrl-Z in the read-ahead ends a file's data for good", "r", 4,
       "ab\x1A"
       "cd",
       "r9 e r9 t s3 r9", "r:ab e1 r: t2 s r:cd", nullptr},
      {"a keyboard's Ctrl-Z ends one read", "r", 4,
       "ab\x1A"
       "cd",
       "K r9 r9", "r:ab r:cd", nullptr},
      {"at the end nothing more is read until a seek", "rb", 4, "01", "r4 R !2:23 r4 R s2 r9",
       "r:01 R4,4 r: R s r:23", "0123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    Fixture f;
    f.data = c.file;
    auto s = f.open(c.mode, c.buffer);
    EXPECT_EQ(run(f, *s, c.script), c.said);
    s->flush();
    EXPECT_EQ(f.data, c.fileAfter ? c.fileAfter : c.file);
  }
}

}  // namespace
}  // namespace vx::test
