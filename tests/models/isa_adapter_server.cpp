// The real server with the register-level model of the ISA link adapter (isa_adapter.h) in
// place of the processor's I/O ports: the program is vorlix itself, linked with this file's
// openHostPorts instead of the one that asks the kernel for the ports. Its polls are counted
// with the model's counts (VORLIX_ISA_COUNTS).

#include <dlfcn.h>
#include <poll.h>

#include <memory>

#include "isa_adapter.h"
#include "platform/link/b004_link.h"
#include "startup/server.h"

namespace vx {

// The ports the server asks for are its own business: the adapter answers at its address.
std::unique_ptr<IoPorts> openHostPorts(uint16_t, uint16_t) {
  return std::make_unique<vxmodel::IsaAdapter>();
}

}  // namespace vx

int main(int argc, char** argv) {
  vx::Server server;
  return server.run(argc, argv);
}

// The server's polls (its waits), counted; the model's own looks at the board are not.
extern "C" int poll(struct pollfd* fds, nfds_t n, int timeout) {
  static auto real =
      reinterpret_cast<int (*)(struct pollfd*, nfds_t, int)>(::dlsym(RTLD_NEXT, "poll"));
  if (vxmodel::inModel == 0) ++vxmodel::IsaAdapter::counts().polls;
  return real(fds, n, timeout);
}

extern "C" int __poll_chk(struct pollfd* fds, nfds_t n, int timeout, size_t size) {
  static auto real = reinterpret_cast<int (*)(struct pollfd*, nfds_t, int, size_t)>(
      ::dlsym(RTLD_NEXT, "__poll_chk"));
  if (vxmodel::inModel == 0) ++vxmodel::IsaAdapter::counts().polls;
  return real(fds, n, timeout, size);
}
