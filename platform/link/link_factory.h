#pragma once
// Opens the link that VORLIX_LINK names: parses the setting and picks the transport
// (platform/link/link_transports.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/link/link_port.h"
#include "platform/system/owned_handle.h"

namespace vx {

// What a VORLIX_LINK value asks for, checked before anything is opened.
struct LinkSpec {
  enum Kind { kB004, kTcp, kUnix, kFd, kExec, kFifo, kDevice, kLinkops } kind = kB004;
  std::string host, port, path, path2, command;
  std::string resource;             // linkops: the adapter's resource name
  int linkopsOpenTimeoutMs = 5000;  // linkops: VORLIX_LINKOPS_OPEN_TIMEOUT
  int fdIn = -1, fdOut = -1;
};

// Parses a VORLIX_LINK value (empty: b004); throws HostError naming the setting for a bad one.
LinkSpec parseLinkSpec(const std::string& value);

class Console;

// Opens the link; throws HostError when it cannot. A link's own messages to the user (an
// Ethernet adapter's) go to the console's standard error. A link driver's device is opened
// again with `reopenDevice` when given (by default an open of its path).
std::unique_ptr<LinkPort> openLink(const LinkSpec& spec, uint16_t dataLink, uint16_t systemServices,
                                   Console* console = nullptr,
                                   std::function<ScopedFd()> reopenDevice = {});

}  // namespace vx
