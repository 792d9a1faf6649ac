// The one wait and the screen's event source: input on the source's descriptor runs its pump
// at once, wherever the wait sleeps and whatever it waits for; keys that the pump gives end a
// wait for keys or are taken by the key watch; a stop that the pump asks for (the window's
// close button) ends the wait; a source without a descriptor is looked at as often as it asks.

#include "platform/system/wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "platform/system/event_wait.h"
#include "platform/system/exit.h"
#include "platform/system/stop.h"

namespace vx::test {
namespace {

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// A screen whose events show on a pipe; each pump reads them and runs onPump.
class PipePump : public EventPump {
 public:
  PipePump() {
    if (::pipe2(fds_, O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~PipePump() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void event() { (void)!::write(fds_[1], "e", 1); }
  int descriptor() override { return withDescriptor ? fds_[0] : -1; }
  // Counts down from the last pump.
  int pumpIntervalMs() override {
    if (intervalMs <= 0) return intervalMs;
    const long long left = intervalMs - msSince(lastPump_);
    return left > 0 ? static_cast<int>(left) : 0;
  }
  void pump() override {
    ++pumps;
    lastPump_ = std::chrono::steady_clock::now();
    if (withDescriptor) {
      char b[16];
      (void)!::read(fds_[0], b, sizeof b);
    }
    if (onPump) onPump();
  }

  bool withDescriptor = true;
  int intervalMs = -1;
  int pumps = 0;
  std::function<void()> onPump;

 private:
  int fds_[2];
  std::chrono::steady_clock::time_point lastPump_ = std::chrono::steady_clock::now();
};

class OneWait : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::pipe(never_) != 0) never_[0] = never_[1] = -1;
    setEventPump(&pump);
  }
  void TearDown() override {
    setEventPump(nullptr);
    setConsoleWatch({});
    stop::clear();
    ::close(never_[0]);
    ::close(never_[1]);
  }
  // A wait for input that never comes, as long as the deadline.
  Wake waitForNothing(int ms, WaitFor::Keys keys = WaitFor::Keys::kTake) {
    pollfd p{never_[0], POLLIN, 0};
    return waitUntil({.fds = {&p, 1}, .deadline = Deadline::in(ms), .keys = keys});
  }

  PipePump pump;
  int never_[2];
};

TEST_F(OneWait, KeysFromTheScreensEventsEndAWaitForKeysAtOnce) {
  bool queued = false;
  setConsoleWatch({.queued = [&] { return queued; }});
  pump.onPump = [&] { queued = true; };
  pump.event();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waitForNothing(5000, WaitFor::Keys::kWake), Wake::kKeys);
  EXPECT_LT(msSince(start), 1000);
  EXPECT_EQ(pump.pumps, 1);
}

TEST_F(OneWait, KeysFromTheScreensEventsAreTakenWhileAnotherWaitSleeps) {
  int queued = 0, taken = 0;
  bool mayTake = true;
  setConsoleWatch({.mayTake = [&] { return mayTake; },
                   .queued = [&] { return queued > 0; },
                   .take =
                       [&] {
                         taken += queued;
                         queued = 0;
                         return false;
                       }});
  pump.onPump = [&] { queued = 2; };
  pump.event();
  EXPECT_EQ(waitForNothing(200), Wake::kTimedOut);
  EXPECT_EQ(taken, 2);
  // While keys may not be taken (the key queue is full) they stay.
  mayTake = false;
  pump.event();
  EXPECT_EQ(waitForNothing(100), Wake::kTimedOut);
  EXPECT_EQ(queued, 2);
  EXPECT_EQ(taken, 2);
}

TEST_F(OneWait, AStopThatTheScreenAsksForEndsEveryWait) {
  pump.onPump = [] { throw ExitRequest{129}; };
  pump.event();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waitForNothing(5000), Wake::kStopping);
  EXPECT_LT(msSince(start), 1000);
  EXPECT_TRUE(stop::exitRequested());
  try {
    stop::check();
    ADD_FAILURE() << "no stop";
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.code, 129);
  }
}

TEST_F(OneWait, AScreenWithoutADescriptorIsLookedAtAsOftenAsItAsks) {
  pump.withDescriptor = false;
  pump.intervalMs = 0;
  pump.onPump = [&] { pump.intervalMs = 20; };
  EXPECT_EQ(waitForNothing(300), Wake::kTimedOut);
  EXPECT_GE(pump.pumps, 3);
  EXPECT_LE(pump.pumps, 300 / 20 + 2);
}

TEST_F(OneWait, ABusyServerRunsThePumpWhenItsEventsWait) {
  pumpIfDue();
  EXPECT_EQ(pump.pumps, 0);
  pump.event();
  ::usleep(30000);  // longer than the busy server's pause between looks
  pumpIfDue();
  EXPECT_EQ(pump.pumps, 1);
  pump.onPump = [] { throw ExitRequest{129}; };
  pump.intervalMs = 0;
  EXPECT_THROW(pumpIfDue(), ExitRequest);
}

}  // namespace
}  // namespace vx::test
