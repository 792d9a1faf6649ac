#pragma once
// The opens of the link's transports, one file each, which the rows of the transports' table
// (platform/link/link_factory.cpp) call. Every one but the ISA adapter, the link driver's
// device and the Ethernet adapter (platform/link/linkops_link.h, which speaks linkops over a
// TCP connection) is the stream link (platform/link/stream_link.h) varied in one way. Each
// throws HostError naming the setting when it cannot open.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/link/link_port.h"
#include "platform/system/owned_handle.h"

namespace vx {

// b004_link.cpp: the ISA link adapter at its I/O ports.
std::unique_ptr<LinkPort> openB004Link(uint16_t dataLink, uint16_t systemServices);

// tcp_link.cpp: a TCP connection (Nagle off, as a link's bytes must not wait); `what` names
// the link in the messages of a failure.
ScopedFd connectTcp(const std::string& host, const std::string& port, const std::string& what);
// The addresses of HOST:PORT, to connect to or (`passive`) to listen on; the caller frees them
// with freeaddrinfo. Throws HostError when the name cannot be resolved.
struct addrinfo* resolveTcp(const std::string& host, const std::string& port, bool passive);
// Turns Nagle off on a TCP socket: a link's bytes must not wait.
void noDelay(int fd);
std::unique_ptr<LinkPort> openTcpLink(const std::string& host, const std::string& port);

// unix_link.cpp: a Unix-domain stream socket.
std::unique_ptr<LinkPort> openUnixLink(const std::string& path);
// A Unix-domain socket's address for `path`; throws HostError when the path is too long for it.
struct sockaddr_un unixAddress(const std::string& path);

// fd_link.cpp: descriptors inherited from the parent (they may be the same one).
std::unique_ptr<LinkPort> openFdLink(int inFd, int outFd);

// exec_link.cpp: a program whose standard input and output are the link; a reset pulse
// restarts it.
std::unique_ptr<LinkPort> openExecLink(const std::string& command);

// fifo_link.cpp: two named pipes, whose end-of-file means nothing until the peer has come.
std::unique_ptr<LinkPort> openFifoLink(const std::string& inPath, const std::string& outPath);

// listen_link.cpp: a listening socket, TCP (HOST:PORT) or Unix-domain (PATH). The open waits
// for the first board or emulator to connect; when one hangs up, the next that connects is
// served. `console` is told where it listens and when a peer has gone.
class Console;
std::unique_ptr<LinkPort> openTcpListenLink(const std::string& host, const std::string& port,
                                            Console* console);
std::unique_ptr<LinkPort> openUnixListenLink(const std::string& path, Console* console);

// pty_link.cpp: a new pseudo-terminal pair, raw and 8-bit, whose device's name `console` is
// told ("link: /dev/pts/N"). The open waits for the first to open the device; when it closes
// it, the next that opens it is served.
std::unique_ptr<LinkPort> openPtyLink(Console* console);

// device_link.cpp: a link driver's device (its requests are the adapter's status registers
// and reset) or a USB or serial adapter's tty (set raw). The driver's device is opened again
// with `reopen` when its requests need it (by default an open of the path).
std::unique_ptr<LinkPort> openDeviceLink(const std::string& path,
                                         std::function<ScopedFd()> reopen = {});

// "VORLIX_LINK: " + what + ": " + the text of errno.
std::string linkSystemError(const std::string& what);

}  // namespace vx
