#include "platform/link/b004_link.h"

#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/link/link_transports.h"
#include "platform/system/exit.h"
#include "platform/system/stop.h"
#include "platform/system/wait.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define VORLIX_HAVE_IOPORTS 1
#endif

namespace vx {

namespace {
#ifdef VORLIX_HAVE_IOPORTS
class HostPorts : public IoPorts {
 public:
  uint8_t in(uint16_t port) override { return inb(port); }
  void out(uint16_t port, uint8_t value) override { outb(value, port); }
};
#endif
}  // namespace

std::unique_ptr<IoPorts> openHostPorts(uint16_t dataLink, uint16_t systemServices) {
#ifdef VORLIX_HAVE_IOPORTS
  if (ioperm(dataLink, 4, 1) != 0 || ioperm(systemServices, 1, 1) != 0) {
    // A kernel without I/O port access at all (some virtual machines and sandboxes) is no
    // matter of permissions: no user can reach the adapter there.
    if (errno == ENOSYS)
      throw HostError(
          "this kernel gives no program access to I/O ports (ioperm: Function not "
          "implemented), so the ISA link adapter (VORLIX_LINK=b004, the default) cannot be "
          "used here; set VORLIX_LINK to reach a board or an emulator another way, such as "
          "exec:vorlix-board for the board simulator (vorlix --help lists the links)");
    throw HostError(std::string("no access to the link adapter's I/O ports (") +
                    std::strerror(errno) +
                    "): it needs root or CAP_SYS_RAWIO; set VORLIX_LINK to reach a board "
                    "or an emulator another way");
  }
  return std::make_unique<HostPorts>();
#else
  (void)dataLink;
  (void)systemServices;
  throw HostError(
      "this host has no I/O ports for the link adapter; set VORLIX_LINK to reach a board or "
      "an emulator another way");
#endif
}

std::unique_ptr<LinkPort> openB004Link(uint16_t dataLink, uint16_t systemServices) {
  // The adapter's ports, owned by the link that uses them.
  struct Owned : B004LinkPort {
    Owned(std::unique_ptr<IoPorts> p, uint16_t d, uint16_t s)
        : B004LinkPort(*p, d, s), ports(std::move(p)) {}
    std::unique_ptr<IoPorts> ports;
  };
  return std::make_unique<Owned>(openHostPorts(dataLink, systemServices), dataLink, systemServices);
}

long long B004LinkPort::nowMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The one wait with nothing to watch but the keys and the signals: a request that waits on
// the adapter takes the keys meanwhile, and a stop of the server ends the wait.
void B004LinkPort::sleepOneMs() { waitUntil({.deadline = Deadline::in(1), .breakEnds = false}); }

void B004LinkPort::waitFor(bool input, int ms) {
  auto ready = [&] { return input ? inputReady() : outputReady(); };
  const long long spinEnd = nowMicros() + kSpinMicros;
  do {
    if (ready()) return;
  } while (nowMicros() < spinEnd);
  for (int i = 0; i < ms && !ready() && !stop::exitRequested(); ++i) sleepOneMs();
}

void B004LinkPort::waitInput(int ms) { waitFor(true, ms); }

void B004LinkPort::waitOutput(int ms) { waitFor(false, ms); }

}  // namespace vx
