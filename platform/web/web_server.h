#pragma once
// The web screen's HTTP and WebSocket server: one listening socket and its connections, all
// non-blocking and watched through one epoll descriptor, which the server's one wait sleeps
// on beside its other descriptors; nothing here sleeps. The WebSocket protocol is wslay's
// (which does no I/O of its own); the requests are answered by web_request.h.
//
// A viewer is sent a picture only once it has taken the whole of the one before: a viewer
// that is slow, or has stopped reading, misses the frames meanwhile and then gets what
// changed since its last picture. Nothing of the board ever waits for a viewer.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/owned_handle.h"
#include "platform/video/frame.h"
#include "platform/web/web_picture.h"

namespace vx::web {

// VORLIX_WEB: where the server listens. Default 127.0.0.1:8470; port 0 takes a free one.
struct Address {
  std::string host = "127.0.0.1";  // a name or an address (an IPv6 one without brackets)
  int port = 8470;
};

// A VORLIX_WEB value, HOST:PORT ([ADDRESS]:PORT for IPv6); empty for the default. A bad value
// throws HostError naming the setting and the value.
Address parseAddress(const std::string& value);

class Server {
 public:
  // Listens at the address (HostError when it cannot), with a new random token.
  Server(const Address& address, std::string_view page);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The page's address with the token after '#'.
  std::string url() const;
  // The descriptor that shows when a socket has something to do (an epoll descriptor).
  int descriptor() const { return epoll_.get(); }

  // Does what the sockets allow without waiting: takes new connections, reads requests and
  // key messages (each given to onKey), writes what is queued, closes what has ended.
  void service(const std::function<void(std::string_view)>& onKey);
  // Sends the picture to every viewer that has taken its last one and has not seen this
  // one (its generation and the DAC's), then writes as much as the sockets take.
  void publish(const Frame& frame, uint64_t generation, const Colours& colours);
  // Whether a viewer could take a picture it has not seen.
  bool waiting(uint64_t generation) const;
  // Milliseconds until a connection that has not finished its request or taken its answer
  // is given up (or the
  // listening socket, set aside while no descriptor was free, is watched again), or -1.
  int msUntilTimeout() const;
  size_t viewers() const;
  // Bytes sent to viewers so far (their WebSocket frames).
  unsigned long long bytesSent() const { return bytesSent_; }

 private:
  struct Connection;
  void accept();
  void handle(Connection& c, unsigned events, const std::function<void(std::string_view)>& onKey);
  void readRequest(Connection& c);
  void writeOut(Connection& c);
  void watchWrites(Connection& c);
  void drop();

  std::string host_;  // as printed: an IPv6 address in brackets
  int port_ = 0;
  std::string token_;
  std::string_view page_;
  ScopedFd listen_, epoll_;
  std::vector<std::unique_ptr<Connection>> connections_;
  Compressor compressor_;
  unsigned long long bytesSent_ = 0;
  long long listenAgainMs_ = -1;  // when the listening socket is watched again, or -1
  friend struct ConnectionCallbacks;
};

}  // namespace vx::web
