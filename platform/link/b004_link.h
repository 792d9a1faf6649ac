#pragma once
// The ISA link adapter, reached through the processor's I/O ports.

#include <cstdint>
#include <memory>

#include "platform/link/link_port.h"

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
    }
    return held_ ? std::span<const uint8_t>(&in_, 1) : std::span<const uint8_t>();
  }
  void consumeInput(size_t n) override {
    if (n > 0) held_ = false;
  }
  size_t writeOutputs(const uint8_t* data, size_t n) override {
    size_t i = 0;
    while (i < n && outputReady()) ports_.out(base_ + 1, data[i++]);
    return i;
  }
  // A reset empties the adapter's input data register: a byte read from it before is
  // dropped too.
  void writeReset(uint8_t value) override {
    if (value & 1) held_ = false;
    ports_.out(reset_, value);
  }
  bool flush(int) override { return true; }
  // The adapter has no descriptor to sleep on: the wait looks at the status port for about
  // kSpinMicros first (a transputer acknowledges within microseconds, far sooner than a
  // sleep ends), then polls it with sleeps of 1 ms.
  void waitInput(int ms) override;
  bool waitOutput(int ms) override;
  static constexpr long long kSpinMicros = 100;

 protected:
  // The time and the sleep of the waits.
  virtual long long nowMicros();
  virtual void sleepOneMs();

 private:
  bool inputReady() { return held_ || (ports_.in(base_ + 2) & 1); }
  bool outputReady() { return ports_.in(base_ + 3) & 1; }
  void waitFor(bool input, int ms);

  IoPorts& ports_;
  uint16_t base_, reset_;
  uint8_t in_ = 0;
  bool held_ = false;
};

}  // namespace vx
