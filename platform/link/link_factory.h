#pragma once
// Opens the link that VORLIX_LINK names: the transports are one table (linkTransports), each
// row the setting's prefix, its usage, the parse of what follows the prefix and the open.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/link/link_port.h"
#include "platform/system/owned_handle.h"

namespace vx {

class Console;
struct LinkTransport;

// What a VORLIX_LINK value asks for, checked before anything is opened.
struct LinkSpec {
  const LinkTransport* transport = nullptr;  // the row of the table; never null after a parse
  std::string host, port, path, path2, command;
  std::string resource;             // linkops: the adapter's resource name
  int linkopsOpenTimeoutMs = 5000;  // linkops: VORLIX_LINKOPS_OPEN_TIMEOUT
  int fdIn = -1, fdOut = -1;
};

// What an open needs beside the setting.
struct LinkOpenContext {
  uint16_t dataLink = 0, systemServices = 0;  // the ISA adapter's ports
  Console* console = nullptr;  // a link's own messages to the user go to its standard error
  std::function<ScopedFd()> reopenDevice;  // a link driver's device opened again
};

// One transport of the link.
struct LinkTransport {
  // "tcp:": a value that begins with it, the rest of the value goes to the parse; one without
  // a colon ("b004", "pty") is the whole value; "/" a path, which the parse gets whole.
  const char* prefix;
  const char* usage;  // the value's form, such as tcp:HOST:PORT (--help, a bad value's message)
  const char* note;   // what --help says after the usage, such as "(an Ethernet link adapter)"
  // Fills the link setting from the rest of the value; returns why it is bad, or empty when good.
  std::string (*parse)(const std::string& rest, LinkSpec& spec);
  std::unique_ptr<LinkPort> (*open)(const LinkSpec& spec, LinkOpenContext& context);
  // The link is a program that the server starts (it starts as the user that root becomes).
  bool startsProgram = false;
  // The link is a device path that a link driver may need opened again as root.
  bool mayReopenDevice = false;
};

// Every transport, in the order --help lists them; the first is the default.
std::span<const LinkTransport> linkTransports();

// The usages of every transport, separated by ", " (the last by " or "); with `notes`, each
// followed by its note, as --help lists them.
std::string linkUsages(bool notes = false);

// Parses a VORLIX_LINK value (empty: b004); throws HostError naming the setting for a bad one.
LinkSpec parseLinkSpec(const std::string& value);

// Opens the link; throws HostError when it cannot. A link's own messages to the user (an
// Ethernet adapter's) go to the console's standard error. A link driver's device is opened
// again with `reopenDevice` when given (by default an open of its path).
std::unique_ptr<LinkPort> openLink(const LinkSpec& spec, uint16_t dataLink, uint16_t systemServices,
                                   Console* console = nullptr,
                                   std::function<ScopedFd()> reopenDevice = {});

}  // namespace vx
