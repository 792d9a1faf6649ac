#pragma once
// Test doubles of the host layer: a link whose time is the test's, a console that records.

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/link/link_port.h"
#include "platform/system/clock.h"
#include "platform/system/event_wait.h"
#include "platform/terminal/console.h"

namespace vx::test {

// A clock that moves only when the server sleeps (or the test moves it).
class FakeClock : public Clock {
 public:
  long long nowMs = 500;  // half way into a second
  int seconds() override { return static_cast<int>((nowMs / 1000) % 60); }
  int msToNextSecond() override { return static_cast<int>(1000 - nowMs % 1000); }
  void sleepMs(int ms) override {
    nowMs += ms;
    slept += ms;
  }
  LocalTime localTime() override { return time; }
  LocalTime time{};
  long long slept = 0;
};

// A link whose board is the test: bytes it has "sent" arrive at given times; bytes the
// server writes are recorded. Waiting advances the fake clock.
class FakeLinkPort : public LinkPort {
 public:
  explicit FakeLinkPort(FakeClock& clock) : clock_(clock) {}

  // Bytes that arrive now, or at a later time on the fake clock.
  void arrive(std::vector<uint8_t> bytes, long long atMs = -1);
  void arriveWord(int32_t v, long long atMs = -1);
  // Output is refused (the adapter never ready) while this is set.
  bool outputBlocked = false;
  // When set, every wait ends after at most this long, whether or not anything came: the
  // real link's waits end early on a signal or on a hang-up of its peer.
  int wakeEarlyAfterMs = 0;

  std::vector<uint8_t> sent;
  std::vector<int> resets;  // values written to the reset register
  size_t pendingInput() const { return input_.size(); }

  // A received byte waits.
  bool inputReady();
  // The output status bit: a byte can be taken.
  virtual bool outputReady() { return !outputBlocked; }
  size_t writeOutputs(const uint8_t* data, size_t n) override {
    size_t i = 0;
    while (i < n && outputReady()) sent.push_back(data[i++]);
    return i;
  }
  void writeReset(uint8_t v) override { resets.push_back(v); }
  bool flush(int) override { return true; }
  void waitInput(int ms) override;
  bool waitOutput(int ms) override;
  // Received bytes held as a stream link holds them (up to 4096 at a time), unless cleared
  // (then one byte at a time, as through the ISA adapter's data register).
  bool keepsBuffer = true;
  std::span<const uint8_t> bufferedInput() override;
  void consumeInput(size_t n) override;

 private:
  void deliverDue();
  std::vector<uint8_t> view_;
  FakeClock& clock_;
  std::deque<uint8_t> input_;
  std::vector<std::pair<long long, std::vector<uint8_t>>> scheduled_;
};

// A console that records what is written to it; keys are queued by the test.
class FakeConsole : public Console {
 public:
  std::string out, err;  // everything written (flushed or not)
  std::string flushed;   // what has been flushed
  int flushes = 0;
  std::deque<uint8_t> keys;
  bool inputEnded = false;  // no more keys come once `keys` is empty
  bool windowOpen = false;  // unless a window that takes keys is open
  int row = 0, column = 0, columns = 80, rowsMinusOne = 24;
  int cursorStart = 6, cursorEnd = 7;
  int mode = 3;
  int graphicsModeNumber = -1;
  std::vector<std::string> calls;  // console operations, in order

  void write(std::string_view bytes) override { out += bytes; }
  void writeBoard(std::string_view bytes) override { out += bytes; }
  void flush() override {
    flushed = out;
    ++flushes;
  }
  void writeError(std::string_view text) override { err += text; }
  void clearScreen() override { calls.push_back("clear"); }
  void setCursor(int r, int c) override {
    row = r;
    column = c;
    calls.push_back("cursor " + std::to_string(r) + "," + std::to_string(c));
  }
  void getCursor(int& r, int& c) override {
    r = row;
    c = column;
  }
  void screenSize(int& c, int& r) override {
    c = columns;
    r = rowsMinusOne;
  }
  void clearWindow(int t, int l, int b, int r, uint8_t a) override {
    calls.push_back("window " + std::to_string(t) + "," + std::to_string(l) + "," +
                    std::to_string(b) + "," + std::to_string(r) + " " + std::to_string(a));
  }
  void getCursorShape(int& s, int& e) override {
    s = cursorStart;
    e = cursorEnd;
  }
  void setCursorShape(int s, int e) override {
    calls.push_back("shape " + std::to_string(s) + "," + std::to_string(e));
  }
  int videoMode() override { return graphicsModeNumber >= 0 ? graphicsModeNumber : mode; }
  void setGraphicsMode(int m) override { graphicsModeNumber = m; }
  bool keyWaiting() override { return !keys.empty(); }
  uint8_t readKey() override {
    if (keys.empty()) throw std::logic_error("a key was read while none was waiting");
    uint8_t b = keys.front();
    keys.pop_front();
    return b;
  }
  bool keysEnded() override { return inputEnded && keys.empty() && !windowOpen; }
  void windowKeys(bool open) override { windowOpen = open; }
  void pushKey(uint8_t b) override { keys.push_back(b); }
  int keyDescriptor() const override { return -1; }
  void beginServing() override { calls.push_back("serve"); }
  void suspend() override { calls.push_back("suspend"); }
  void resume() override { calls.push_back("resume"); }
  void restore() override { calls.push_back("restore"); }
};

// An event wait that runs a test's function instead of sleeping.
class FakeEventWait : public EventWait {
 public:
  std::function<void(unsigned, int)> onWait;
  int waits = 0;
  void wait(unsigned sources, int timeoutMs) override {
    ++waits;
    if (onWait) onWait(sources, timeoutMs);
  }
};

}  // namespace vx::test
