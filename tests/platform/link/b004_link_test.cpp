// The ISA adapter's register logic, on a fake port layer (the tests never touch real ports).

#include "platform/link/b004_link.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "core/link.h"
#include "support/fakes.h"

namespace vx::test {
namespace {

struct FakePorts : IoPorts {
  std::vector<std::pair<int, int>> writes;   // port, value
  std::map<int, std::deque<uint8_t>> reads;  // port -> values it returns in turn
  std::map<int, uint8_t> steady;             // value of a port once its queue is empty
  uint8_t in(uint16_t port) override {
    auto& q = reads[port];
    if (q.empty()) return steady[port];
    uint8_t v = q.front();
    q.pop_front();
    return v;
  }
  void out(uint16_t port, uint8_t v) override { writes.emplace_back(port, v); }
};

TEST(B004Link, RegistersAtTheDataLinkAndSystemServicesAddresses) {
  FakePorts ports;
  FakeClock clock;
  FakeConsole console;
  B004LinkPort port(ports, 0x200, 0x310);
  Link link(port, clock, console);

  // Both status registers are cleared when the port is opened. Input status (base + 2): not
  // ready, then ready; only bit 0 counts.
  ports.reads[0x202] = {0xFE, 0x01};
  ports.reads[0x200] = {0x5A};
  EXPECT_EQ(link.byteRead(), 0x5A);
  ports.steady[0x203] = 0x01;  // output status (base + 3) ready
  link.byteWrite(0xA5);
  link.writeReset(1);
  EXPECT_EQ(ports.writes,
            (std::vector<std::pair<int, int>>{{0x202, 0}, {0x203, 0}, {0x201, 0xA5}, {0x310, 1}}));
}

// The reset empties the adapter's input data register: a byte that the port read from it
// before is not taken for one that the board sent after.
TEST(B004Link, AResetDropsTheByteHeldFromTheDataRegister) {
  FakePorts ports;
  B004LinkPort port(ports, 0x150, 0x160);
  ports.reads[0x152] = {0x01};
  ports.reads[0x150] = {0x42};
  ASSERT_EQ(port.bufferedInput().size(), 1u);  // read from the data register, not taken yet
  port.writeReset(1);
  port.writeReset(0);
  EXPECT_TRUE(port.bufferedInput().empty());
  ports.reads[0x152] = {0x01};
  ports.reads[0x150] = {0x17};
  ASSERT_EQ(port.bufferedInput().size(), 1u);
  EXPECT_EQ(port.bufferedInput()[0], 0x17);
}

TEST(B004Link, OpeningClearsBothStatusRegisters) {
  FakePorts ports;
  B004LinkPort port(ports, 0x150, 0x160);
  EXPECT_EQ(ports.writes, (std::vector<std::pair<int, int>>{{0x152, 0}, {0x153, 0}}));
}

TEST(B004Link, AnAdapterThatNeverAnswersTimesOut) {
  FakePorts ports;  // every status bit stays clear
  FakeClock clock;
  FakeConsole console;
  struct TimedPort : B004LinkPort {
    TimedPort(IoPorts& p, FakeClock& c) : B004LinkPort(p, 0x150, 0x160), clock(c) {}
    void waitInput(int ms) override { clock.nowMs += ms; }
    bool waitOutput(int ms) override {
      clock.nowMs += ms;
      return true;
    }
    FakeClock& clock;
  } port(ports, clock);
  Link link(port, clock, console);
  EXPECT_EQ(link.byteRead(), -1);
  link.abort = false;
  link.byteWrite(1);
  EXPECT_TRUE(link.abort);
  // The data register was never written: only the status registers, cleared at the open.
  EXPECT_EQ(ports.writes, (std::vector<std::pair<int, int>>{{0x152, 0}, {0x153, 0}}));
  EXPECT_EQ(console.out, "<timeout><timeout>");
}

// An adapter whose status bits come up late, on a time of its own: each look at the clock
// takes a microsecond, each sleep its milliseconds.
struct LatePorts : IoPorts {
  long long now = 0, readyAt = 0;
  uint8_t in(uint16_t port) override {
    if (port == 0x202 || port == 0x203) return now >= readyAt ? 1 : 0;
    return 0x42;
  }
  void out(uint16_t, uint8_t) override {}
};
struct TimedPort : B004LinkPort {
  TimedPort(LatePorts& p) : B004LinkPort(p, 0x200, 0x310), ports(p) {}
  long long nowMicros() const override { return ++ports.now; }
  void pauseMs(int ms) override {
    ports.now += 1000LL * ms;
    if (ms > 0) sleeps.push_back(ms);
  }
  LatePorts& ports;
  std::vector<int> sleeps;
};

// A wait looks at the status without sleeping for a moment after a byte moved; a byte that
// the request reads (it is on its way) is waited for so for longer. After a long silence the
// sleeps are longer.
TEST(B004Link, AWaitSleepsOnlyOnceTheBoardIsQuiet) {
  struct Case {
    long long quietBefore;   // microseconds since the last byte moved, when the wait begins
    long long answersAfter;  // microseconds after the wait begins
    bool input;              // a byte read, or written
    int firstSleep;          // ms, 0 for none
  } cases[] = {
      {0, 5, true, 0},           {0, 5, false, 0},         {0, 250, false, 0},
      {0, 3000, false, 1},       {0, 15000, true, 0},      {0, 30000, true, 1},
      {1500, 5, false, 1},        {400000, 3000, false, 1}, {2000000, 3000, false, 8},
      {2000000, 30000, true, 8},
  };
  for (const Case& c : cases) {
    LatePorts ports;
    TimedPort port(ports);
    FakeClock clock;
    FakeConsole console;
    Link link(port, clock, console);
    link.byteWrite(7);  // the last byte moved
    ports.now += c.quietBefore;
    ports.readyAt = ports.now + c.answersAfter;
    if (c.input)
      EXPECT_EQ(link.byteRead(), 0x42);
    else
      link.byteWrite(1);
    EXPECT_FALSE(link.abort);
    EXPECT_EQ(port.sleeps.empty() ? 0 : port.sleeps.front(), c.firstSleep)
        << c.quietBefore << " " << c.answersAfter << (c.input ? " in" : " out");
  }
}

// The idle loop asks the port when to look again: at once just after traffic, every
// millisecond a while after it, rarely after a long silence.
TEST(B004Link, TheIdleLooksThinOutWithTheSilence) {
  LatePorts ports;
  TimedPort port(ports);
  EXPECT_EQ(port.watch().input, -1);
  EXPECT_EQ(port.watch().lookMs, 8);  // nothing has moved yet
  ports.readyAt = 0;
  ASSERT_EQ(port.writeOutputs(reinterpret_cast<const uint8_t*>("x"), 1), 1u);
  EXPECT_EQ(port.watch().lookMs, 0);
  ports.now += 5000;
  EXPECT_EQ(port.watch().lookMs, 1);
  ports.now += 2000000;
  EXPECT_EQ(port.watch().lookMs, 8);
  ASSERT_EQ(port.bufferedInput().size(), 1u);  // a byte from the board counts as traffic
  EXPECT_EQ(port.watch().lookMs, 0);
}

}  // namespace
}  // namespace vx::test
