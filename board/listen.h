#pragma once
// Serving the link on a socket: listen on tcp:HOST:PORT, linkops:HOST:PORT or unix:PATH and take
// one connection.

#include <string>

namespace vxboard {

// The connected socket, or -1 with `error` set. `announce` gets the address really listened
// on (with the port chosen when PORT is 0) as soon as the socket listens.
int acceptOne(const std::string& address, std::string& error,
              void (*announce)(const std::string& where));

}  // namespace vxboard
