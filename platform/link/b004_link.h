#pragma once
// The ISA link adapter, reached through the processor's I/O ports.

#include <cstdint>
#include <memory>

#include "platform/link/link_port.h"
#include "platform/link/look_pace.h"

namespace vx {

// Byte-wide port input and output.
class IoPorts {
 public:
  virtual ~IoPorts() = default;
  virtual uint8_t in(uint16_t port) = 0;
  virtual void out(uint16_t port, uint8_t value) = 0;
};

// The host's real ports (host_ports.cpp). Asks for permission to the adapter's ports at
// construction; throws HostError when it is refused or the host has no I/O ports.
std::unique_ptr<IoPorts> openHostPorts(uint16_t dataLink, uint16_t systemServices);

class B004LinkPort : public LinkPort {
 public:
  // Writes 0 to both status registers: the adapter raises no interrupts (the server polls).
  B004LinkPort(IoPorts& ports, uint16_t dataLink, uint16_t systemServices)
      : ports_(ports), base_(dataLink), reset_(systemServices) {
    ports_.out(base_ + 2, 0);  // input status
    ports_.out(base_ + 3, 0);  // output status
  }

  // The byte read from the data register once the input status showed it, until it is taken.
  std::span<const uint8_t> bufferedInput() override {
    if (!held_ && (ports_.in(base_ + 2) & 1)) {
      in_ = ports_.in(base_);
      held_ = true;
      pace_.moved(nowMicros());
    }
    return held_ ? std::span<const uint8_t>(&in_, 1) : std::span<const uint8_t>();
  }
  void consumeInput(size_t n) override {
    if (n == 0) return;
    held_ = false;
    expected_ = expected_ > n ? expected_ - n : 0;
  }
  size_t writeOutputs(const uint8_t* data, size_t n) override {
    size_t i = 0;
    while (i < n && outputReady()) ports_.out(base_ + 1, data[i++]);
    if (i > 0) {
      // The board reads a reply before it sends more: no byte it was to send is still due.
      expected_ = 0;
      pace_.moved(nowMicros());
    }
    return i;
  }
  // A reset empties the adapter's input data register: a byte read from it before is
  // dropped too.
  void writeReset(uint8_t value) override {
    if (value & 1) {
      held_ = false;
      expected_ = 0;
    }
    ports_.out(reset_, value);
  }
  bool flush(int) override { return true; }
  // The adapter has no descriptor to sleep on: the waits look at the status port with sleeps
  // between the looks as LookPace says (none for a moment after traffic, and none for a while
  // when the bytes are expected).
  void waitInput(int ms) override;
  bool waitOutput(int ms) override;
  void expectInput(size_t n, size_t) override {
    if (n > expected_) expected_ = n;
  }
  Watch watch() const override { return {.lookMs = pace_.sleepMs(nowMicros(), expected_ > 0)}; }

 protected:
  // The time and the sleep of the waits.
  virtual long long nowMicros() const;
  virtual void pauseMs(int ms);

 private:
  bool inputReady() { return held_ || (ports_.in(base_ + 2) & 1); }
  bool outputReady() { return ports_.in(base_ + 3) & 1; }
  void waitFor(bool input, int ms);

  IoPorts& ports_;
  uint16_t base_, reset_;
  uint8_t in_ = 0;
  bool held_ = false;
  size_t expected_ = 0;  // bytes the request in hand says the board is sending
  LookPace pace_;
};

}  // namespace vx
