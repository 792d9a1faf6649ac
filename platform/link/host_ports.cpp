// The processor's own I/O ports, for the ISA link adapter. On its own so that a program can
// link a model of the adapter in its place (the tests do).

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/link/b004_link.h"
#include "platform/system/exit.h"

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

}  // namespace vx
