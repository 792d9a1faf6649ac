#include "platform/link/b004_link.h"

#include "platform/link/link_transports.h"
#include "platform/system/wait.h"

namespace vx {

std::unique_ptr<LinkPort> openB004Link(uint16_t dataLink, uint16_t systemServices) {
  // The adapter's ports, owned by the link that uses them.
  struct Owned : B004LinkPort {
    // The base class is built first and already writes through *p; moving p into ports afterwards
    // leaves the IoPorts object where it is.
    Owned(std::unique_ptr<IoPorts> p, uint16_t d, uint16_t s)
        : B004LinkPort(*p, d, s), ports(std::move(p)) {}
    std::unique_ptr<IoPorts> ports;
  };
  return std::make_unique<Owned>(openHostPorts(dataLink, systemServices), dataLink, systemServices);
}

long long B004LinkPort::nowMicros() const { return monotonicMicros(); }

void B004LinkPort::pauseMs(int ms) { vx::pauseMs(ms); }

void B004LinkPort::waitFor(bool input, int ms) {
  pace_.lookUntil([&] { return input ? inputReady() : outputReady(); }, ms, input && expected_ > 0,
                  [this] { return nowMicros(); }, [this](int sleep) { pauseMs(sleep); });
}

void B004LinkPort::waitInput(int ms) { waitFor(true, ms); }

bool B004LinkPort::waitOutput(int ms) {
  // True even when the time ran out: writeOutputs looks at the status again before each byte.
  waitFor(false, ms);
  return true;
}

}  // namespace vx
