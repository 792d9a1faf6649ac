#pragma once
// The link on a socket or a device: listen on tcp:HOST:PORT, linkops:HOST:PORT or unix:PATH and
// take one connection, or connect to a server that listens or to a terminal device.

#include <string>

namespace vxboard {

// The connected socket, or -1 with `error` set. `announce` gets the address really listened
// on (with the port chosen when PORT is 0) as soon as the socket listens.
int acceptOne(const std::string& address, std::string& error,
              void (*announce)(const std::string& where));

// Connects to a server that waits for its board: tcp:HOST:PORT, unix:PATH, or the path of a
// terminal device (a pseudo-terminal the server made), which is set raw. The connected
// descriptor, or -1 with `error` set.
int connectTo(const std::string& address, std::string& error);

}  // namespace vxboard
