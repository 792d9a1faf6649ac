#include "core/link.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace vx::test {
namespace {

struct LinkTest : ::testing::Test {
  FakeClock clock;
  FakeLinkPort port{clock};
  FakeConsole console;
  Link link{port, clock, console};
};

TEST_F(LinkTest, WordsTravelLeastSignificantByteFirst) {
  link.wordWrite(-1);
  link.wordWrite(258);
  EXPECT_EQ(port.sent, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 2, 1, 0, 0}));
  port.arrive({0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(link.wordRead(), 0x12345678);
  EXPECT_EQ(link.wordRead(), -2);
}

TEST_F(LinkTest, ByteReadTimesOutAfterTwoChangesOfTheSecondsField) {
  // The wait starts half way into a second: the field changes after 0.5 s and 1.5 s.
  EXPECT_EQ(link.byteRead(), -1);
  EXPECT_TRUE(link.abort);
  EXPECT_EQ(console.flushed, "<timeout>");
  EXPECT_EQ(clock.nowMs, 2000);
  // A second read waits again and prints the notice again.
  EXPECT_EQ(link.byteRead(), -1);
  EXPECT_EQ(console.out, "<timeout><timeout>");
}

TEST_F(LinkTest, AWaitThatWakesEarlyStillEndsOnlyAtTheSecondChange) {
  // The real link's waits end early on a signal or a hang-up of its peer; each early end
  // must not count as another change of the seconds field.
  for (bool input : {true, false}) {
    for (int wake : {1, 100, 700}) {
      FakeClock c;
      FakeLinkPort p{c};
      p.wakeEarlyAfterMs = wake;
      p.outputBlocked = true;
      Link l{p, c, console};
      if (input)
        EXPECT_EQ(l.byteRead(), -1);
      else
        l.byteWrite(1);
      EXPECT_TRUE(l.abort);
      EXPECT_EQ(c.nowMs, 2000) << (input ? "input" : "output") << ", waking after " << wake;
    }
  }
}

TEST_F(LinkTest, AByteThatComesBeforeTheTimeoutIsTaken) {
  port.arrive({42}, 1900);
  EXPECT_EQ(link.byteRead(), 42);
  EXPECT_FALSE(link.abort);
  EXPECT_EQ(console.out, "");
}

TEST_F(LinkTest, WaitWithoutChangeOfSecondsDoesNotEnd) {
  // The clock stands still: only the byte ends the wait.
  struct StillClock : FakeClock {
    int msToNextSecond() override { return 1; }
    int seconds() override { return 7; }
  } still;
  FakeLinkPort p{still};
  Link l{p, still, console};
  p.arrive({9}, 100000);
  EXPECT_EQ(l.byteRead(), 9);
}

// A block read takes what has arrived and waits for the rest as byte reads would; a timeout
// leaves exactly the bytes that came, over a port that holds its input and over one that
// does not.
TEST(LinkBlockRead, TakesExactlyTheBytesThatArrive) {
  struct Case {
    const char* what;
    std::vector<uint8_t> now, later;  // bytes there at once, and bytes 1 s later
    size_t want;
    bool abortBefore;
    size_t got;
    bool timedOut;
    size_t leftOnLink;
  } cases[] = {
      {"all there", {1, 2, 3, 4, 5}, {}, 3, false, 3, false, 2},
      {"the rest comes in time", {1, 2}, {3, 4}, 4, false, 4, false, 0},
      {"cut short", {1, 2}, {}, 5, false, 2, true, 0},
      {"cut short after a late part", {1}, {2}, 4, false, 2, true, 0},
      {"abort flag already set", {1, 2}, {}, 2, true, 0, false, 2},
  };
  for (bool buffered : {true, false}) {
    for (const Case& c : cases) {
      FakeClock clock;
      FakeLinkPort port{clock};
      port.keepsBuffer = buffered;
      FakeConsole console;
      Link link{port, clock, console};
      port.arrive(c.now);
      if (!c.later.empty()) port.arrive(c.later, clock.nowMs + 1000);
      link.abort = c.abortBefore;
      std::vector<uint8_t> data(c.want, 0xEE);
      size_t got = link.blockRead(data.data(), data.size());
      std::vector<uint8_t> expected = c.now;
      expected.insert(expected.end(), c.later.begin(), c.later.end());
      expected.resize(c.got);
      SCOPED_TRACE(std::string(c.what) + (buffered ? ", buffered" : ", register by register"));
      EXPECT_EQ(got, c.got);
      EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(got)),
                expected);
      EXPECT_EQ(console.out, c.timedOut ? "<timeout>" : "");
      EXPECT_EQ(link.abort, c.timedOut || c.abortBefore);
      EXPECT_EQ(port.pendingInput(), c.leftOnLink);
    }
  }
}

// Screen output gathered before a wait shows before the server sleeps.
TEST_F(LinkTest, AWaitShowsTheGatheredScreenOutputFirst) {
  console.write("prompt> ");
  port.arrive({7}, 1200);
  EXPECT_EQ(link.byteRead(), 7);
  EXPECT_EQ(console.flushed, "prompt> ");
  console.write("more");
  link.flush();
  EXPECT_EQ(console.flushed, "prompt> more");
}

TEST_F(LinkTest, WordReadAfterTimeoutKeepsTheBytesReceivedAndSetsHighBits) {
  port.arrive({0x34, 0x12});
  EXPECT_EQ(link.wordRead(), static_cast<int32_t>(0xFFFF1234));
  EXPECT_TRUE(link.abort);
  EXPECT_EQ(console.out, "<timeout>");  // the fourth byte is not waited for
  // With the flag set nothing is read and the result is 0.
  port.arrive({1, 2, 3, 4});
  EXPECT_EQ(link.wordRead(), 0);
  EXPECT_EQ(port.pendingInput(), 4u);
}

TEST_F(LinkTest, TransfersStopWhileTheAbortFlagIsSet) {
  link.abort = true;
  uint8_t block[3] = {1, 2, 3};
  link.blockWrite(block, 3);
  link.wordWrite(5);
  link.stringWrite("abc");
  EXPECT_TRUE(port.sent.empty());
  // A single byte is still attempted.
  link.byteWrite(7);
  EXPECT_EQ(port.sent, std::vector<uint8_t>{7});
}

TEST_F(LinkTest, ByteWriteThatTheAdapterNeverTakesIsLost) {
  port.outputBlocked = true;
  link.byteWrite(1);
  EXPECT_TRUE(link.abort);
  EXPECT_TRUE(port.sent.empty());
  EXPECT_EQ(console.out, "<timeout>");
}

TEST_F(LinkTest, StringReadLimits) {
  struct Case {
    int32_t length;
    bool ok;
    int error;
    size_t leftOnLink;
  } cases[] = {
      {0, true, 0, 0},
      {127, true, 0, 0},
      {128, false, kBufferTooSmall, 0},
      {-3, false, kNegativeStringLength, 128},
  };
  for (const Case& c : cases) {
    FakeLinkPort p{clock};
    Link l{p, clock, console};
    p.arriveWord(c.length);
    p.arrive(std::vector<uint8_t>(c.length >= 0 ? static_cast<size_t>(c.length) : 128, 'x'));
    std::string s;
    Status read = l.stringRead(s);
    EXPECT_EQ(static_cast<bool>(read), c.ok) << c.length;
    EXPECT_EQ(read.error, c.error) << c.length;
    EXPECT_EQ(p.pendingInput(), c.leftOnLink) << c.length;
    if (c.ok) {
      EXPECT_EQ(s.size(), static_cast<size_t>(c.length));
    }
  }
}

TEST_F(LinkTest, StringReadEndsTheTextAtItsFirstZeroByte) {
  port.arriveWord(6);
  port.arrive({'a', 'b', 0, 'c', 0, 'd'});
  port.arriveWord(7);
  std::string s;
  EXPECT_TRUE(link.stringRead(s));
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(link.wordRead(), 7) << "every byte of the string is taken off the link";
}

TEST_F(LinkTest, StringWriteSendsLengthThenBytes) {
  link.stringWrite("");
  link.stringWrite("hi");
  EXPECT_EQ(port.sent, (std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}));
}

}  // namespace
}  // namespace vx::test
