/*
 * Runs the HTTP and WebSocket connections of the web screen on non-blocking sockets. service takes
 * the ready events and moves each connection from its request to an answer or to a viewer, and
 * publish queues pictures for viewers that have nothing left to take. A connection that ends is
 * only marked kGone; drop frees it after the loop, because epoll events hold plain pointers to
 * connections. Nothing runs between calls, so the caller must call service when the descriptor is
 * ready or msUntilTimeout has run out.
 */
#include "platform/web/web_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/system/exit.h"
#include "platform/system/wait.h"
#include "platform/web/web_request.h"

namespace vx::web {

namespace {

// Connections at once (viewers and requests not yet answered); more are closed at once.
constexpr size_t kMostConnections = 32;
// The longest request head, and how long a connection may take to send it.
constexpr size_t kMostRequest = 8192;
constexpr int kRequestMs = 10000;
// Without a descriptor free for a new connection, how long the listening socket is not
// watched (it would show the waiting connection at every look).
constexpr int kNoDescriptorMs = 1000;
// The longest message a viewer may send (a key).
constexpr uint64_t kMostMessage = 64;
// What the kernel holds for a viewer that has not taken it: more would only be pictures that
// are old by the time a slow viewer gets them (it misses them instead, and catches up).
constexpr int kViewerBuffer = 256 * 1024;

long long nowMs() { return monotonicMicros() / 1000; }

// Turns 16 random bytes into 32 hex digits: the byte 0xa7 becomes "a7". getrandom may give fewer
// bytes than asked, so the loop goes on from got. Failure throws, so no server starts without a
// token.
std::string randomToken() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw HostError(std::string("VORLIX_SCREEN=web: no random token (") + std::strerror(errno) +
                      ")");
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (uint8_t b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

}  // namespace

Address parseAddress(const std::string& value) {
  Address a;
  if (value.empty()) return a;
  // Only builds the error; each caller throws it.
  auto bad = [&] {
    return HostError("bad VORLIX_WEB value '" + value +
                     "': use HOST:PORT, such as 127.0.0.1:8470 (port 0 takes a free one)");
  };
  // The last colon divides host from port, so "[::1]:8470" gives "[::1]" and "8470".
  size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) throw bad();
  std::string host = value.substr(0, colon), port = value.substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') throw bad();
    // The brackets come off because getaddrinfo takes the bare address. The Server constructor
    // puts them back for the URL and the Host check.
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    throw bad();  // an IPv6 address goes in brackets
  }
  // With at most five digits stoi cannot overflow; a value such as 99999 is caught by the range
  // test below.
  if (port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw bad();
  a.port = std::stoi(port);
  if (a.port > 65535) throw bad();
  a.host = host;
  return a;
}

struct Server::Connection {
  // The order matters: service and msUntilTimeout treat all states up to kAnswer as having a
  // deadline.
  enum State { kRequest, kAnswer, kViewer, kGone } state = kRequest;
  // Owns the socket, so erasing the Connection closes it.
  ScopedFd fd;
  Server* server = nullptr;
  long long deadlineMs = 0;  // kRequest, kAnswer: when it is given up
  std::string in;            // the request, and what came after its head
  std::string out;           // a response not yet sent whole
  size_t outSent = 0;
  bool watchingWrites = false;
  wslay_event_context_ptr ws = nullptr;
  // Set only while handle runs, since the function belongs to the caller of service.
  const std::function<void(std::string_view)>* onKey = nullptr;
  // Kept for each viewer, as a slow one may be several pictures behind the others.
  ViewerPicture picture;
  bool shown = false;
  uint64_t shownGeneration = 0;
  Colours shownColours{};

  ~Connection() {
    if (ws) wslay_event_context_free(ws);
  }
  // Whether it has taken all it was sent.
  bool idle() const { return out.size() == outSent && !wslay_event_want_write(ws); }
};

// The socket side of wslay, which calls these from wslay_event_recv and wslay_event_send. The user
// pointer is the Connection given at set-up.
struct ConnectionCallbacks {
  static ssize_t recv(wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int, void* user) {
    auto& c = *static_cast<Server::Connection*>(user);
    if (!c.in.empty()) {  // bytes that came behind the request head
      const size_t n = std::min(len, c.in.size());
      std::memcpy(buf, c.in.data(), n);
      c.in.erase(0, n);
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      ssize_t n = ::recv(c.fd.get(), buf, len, MSG_DONTWAIT);
      if (n > 0) return n;
      if (n < 0 && errno == EINTR) continue;
      // An empty socket is no error: wslay stops and the connection lives on. The peer's end of
      // stream (n is 0) counts as a failure, so handle drops the connection.
      wslay_event_set_error(ctx, n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)
                                     ? WSLAY_ERR_WOULDBLOCK
                                     : WSLAY_ERR_CALLBACK_FAILURE);
      return -1;
    }
  }
  static ssize_t send(wslay_event_context_ptr ctx, const uint8_t* data, size_t len, int flags,
                      void* user) {
    auto& c = *static_cast<Server::Connection*>(user);
    // When wslay says more follows, as after a frame header, the kernel may hold these bytes back
    // to join them with the next.
    const int more = (flags & WSLAY_MSG_MORE) ? MSG_MORE : 0;
    for (;;) {
      // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE; otherwise SIGPIPE could end
      // the process.
      ssize_t n = ::send(c.fd.get(), data, len, MSG_DONTWAIT | MSG_NOSIGNAL | more);
      if (n >= 0) {
        c.server->bytesSent_ += static_cast<unsigned long long>(n);
        return n;
      }
      if (errno == EINTR) continue;
      wslay_event_set_error(ctx, errno == EAGAIN || errno == EWOULDBLOCK
                                     ? WSLAY_ERR_WOULDBLOCK
                                     : WSLAY_ERR_CALLBACK_FAILURE);
      return -1;
    }
  }
  static void message(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg, void* user) {
    auto& c = *static_cast<Server::Connection*>(user);
    // Only text messages are keys; other kinds that reach this callback are ignored.
    if (arg->opcode == WSLAY_TEXT_FRAME && c.onKey && *c.onKey)
      (*c.onKey)(std::string_view(reinterpret_cast<const char*>(arg->msg), arg->msg_length));
  }
};

Server::Server(const Address& address, std::string_view page)
    : host_(address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host),
      token_(randomToken()),
      page_(page) {
  const std::string where = host_ + ":" + std::to_string(address.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (int e = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); e != 0)
    throw HostError("VORLIX_WEB=" + where + ": " + ::gai_strerror(e));
  std::string failure = "no address";
  // Takes the first address that can be listened on. A socket that fails is closed by its ScopedFd
  // at the continue, and the last failure is the one reported.
  for (addrinfo* ai = found; ai && !listen_.valid(); ai = ai->ai_next) {
    ScopedFd fd(
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd.valid()) {
      failure = std::strerror(errno);
      continue;
    }
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), 16) != 0) {
      failure = std::strerror(errno);
      continue;
    }
    listen_ = std::move(fd);
  }
  ::freeaddrinfo(found);
  if (!listen_.valid())
    throw HostError("VORLIX_WEB=" + where + ": cannot listen (" + failure + ")");
  // Asks for the port really bound: with port 0 the kernel chose it, and url must print that one.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  epoll_ = ScopedFd(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_.valid()) throw HostError(std::string("VORLIX_SCREEN=web: ") + std::strerror(errno));
  epoll_event e{};
  e.events = EPOLLIN;
  // A null pointer marks the listening socket; each connection's entry holds the address of its
  // Connection.
  e.data.ptr = nullptr;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listen_.get(), &e);
}

// Defined here because unique_ptr must see the whole of Connection to delete it, and the header
// only declares it.
Server::~Server() = default;

std::string Server::url() const {
  return "http://" + host_ + ":" + std::to_string(port_) + "/#" + token_;
}

size_t Server::viewers() const {
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(), [](auto& c) {
    return c->state == Connection::kViewer;
  }));
}

void Server::accept() {
  for (;;) {
    int fd = ::accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // ECONNABORTED means that one client left before it was taken; others may still be waiting.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listen_.get(), nullptr);
        // service watches the socket again after this time, and msUntilTimeout counts it so that
        // the caller wakes for it.
        listenAgainMs_ = nowMs() + kNoDescriptorMs;
      }
      return;  // none left
    }
    // The connection is taken and then closed, because one left in the queue would keep the
    // listening socket ready.
    if (connections_.size() >= kMostConnections) {
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->fd.reset(fd);
    c->server = this;
    // Set once, so the request and its answer share the same 10 seconds. A viewer is no longer
    // held to it.
    c->deadlineMs = nowMs() + kRequestMs;
    epoll_event e{};
    e.events = EPOLLIN;
    // This address stays valid as connections_ grows, because the vector moves the unique_ptrs and
    // not the Connections.
    e.data.ptr = c.get();
    // On failure c goes out of scope and closes the socket.
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &e) != 0) continue;
    connections_.push_back(std::move(c));
  }
}

void Server::readRequest(Connection& c) {
  char buf[2048];
  for (;;) {
    ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // 0 means that the peer closed its side before its head was complete.
    if (n <= 0) {
      c.state = Connection::kGone;
      return;
    }
    c.in.append(buf, static_cast<size_t>(n));
    if (headEnd(c.in) || c.in.size() > kMostRequest) break;
  }
  const size_t end = headEnd(c.in);
  // An unfinished head within the limit leaves the state at kRequest, and reading goes on at the
  // next event.
  if (!end) {
    if (c.in.size() > kMostRequest) {
      c.out =
          "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
          "Connection: close\r\n\r\n";
      c.state = Connection::kAnswer;
    }
    return;
  }
  // end - 2 leaves out the blank line but keeps the line break before it. "GET / HTTP/1.1" and its
  // blank line give end = 18, so 16 bytes are parsed.
  Answer a = answer(parseRequest(std::string_view(c.in).substr(0, end - 2)),
                    {.ownHost = host_, .token = token_, .page = page_});
  // What stays came behind the head; for a viewer, the recv callback hands it to wslay before it
  // reads the socket.
  c.in.erase(0, end);
  c.out = std::move(a.response);
  if (a.kind != Answer::kViewer) {
    c.state = Connection::kAnswer;
    return;
  }
  // The places follow wslay's struct. The empty ones are the mask maker, not needed as a server
  // sends unmasked, and three hooks for single frames.
  static const wslay_event_callbacks callbacks = {
      ConnectionCallbacks::recv,   ConnectionCallbacks::send, nullptr, nullptr, nullptr, nullptr,
      ConnectionCallbacks::message};
  if (wslay_event_context_server_init(&c.ws, &callbacks, &c) != 0) {
    c.state = Connection::kGone;
    return;
  }
  wslay_event_config_set_max_recv_msg_length(c.ws, kMostMessage);
  ::setsockopt(c.fd.get(), SOL_SOCKET, SO_SNDBUF, &kViewerBuffer, sizeof kViewerBuffer);
  // A picture goes out whole at once: none waits for the one before to be acknowledged.
  const int on = 1;
  ::setsockopt(c.fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // The 101 is still in out at this point; writeOut sends it before any frame.
  c.state = Connection::kViewer;
}

// Writes what the connection has to send, as far as its socket takes it.
void Server::writeOut(Connection& c) {
  while (c.outSent < c.out.size()) {
    ssize_t n = ::send(c.fd.get(), c.out.data() + c.outSent, c.out.size() - c.outSent,
                       MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // outSent keeps the place, and watchWrites then asks to be told when there is room.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) {
      c.state = Connection::kGone;
      return;
    }
    c.outSent += static_cast<size_t>(n);
  }
  c.out.clear();
  c.outSent = 0;
  // Each answer of this kind says "Connection: close", so the connection ends once its last byte
  // is handed to the kernel.
  if (c.state == Connection::kAnswer) {
    c.state = Connection::kGone;
    return;
  }
  if (c.state == Connection::kViewer && wslay_event_want_write(c.ws) && wslay_event_send(c.ws) != 0)
    c.state = Connection::kGone;
}

// Asks for the socket's room only while something waits to be written.
void Server::watchWrites(Connection& c) {
  if (c.state == Connection::kGone) return;
  // epoll reports a socket with room at every look, so asking for EPOLLOUT with nothing to send
  // would wake the caller without end.
  const bool want = c.out.size() > c.outSent || (c.ws && wslay_event_want_write(c.ws));
  if (want == c.watchingWrites) return;
  epoll_event e{};
  e.events = want ? EPOLLIN | EPOLLOUT : EPOLLIN;
  e.data.ptr = &c;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, c.fd.get(), &e);
  c.watchingWrites = want;
}

void Server::handle(Connection& c, unsigned events,
                    const std::function<void(std::string_view)>& onKey) {
  c.onKey = &onKey;
  // The steps run in this order so that one event can carry a connection through several states: a
  // request read here can have its answer written below in the same call. Hang-ups and errors also
  // lead to a read, which reports the end.
  if (c.state == Connection::kRequest && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) readRequest(c);
  if (c.state == Connection::kAnswer && (events & EPOLLIN)) {
    // What comes after the request is not read: it is taken off so that it does not show
    // at every look until the answer has gone.
    char scratch[2048];
    while (::recv(c.fd.get(), scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
  }
  // Frames are read only after the 101 has gone out whole.
  if (c.state == Connection::kViewer && c.out.size() == c.outSent &&
      (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && wslay_event_recv(c.ws) != 0)
    c.state = Connection::kGone;
  if (c.state == Connection::kAnswer || c.state == Connection::kViewer) writeOut(c);
  if (c.state == Connection::kViewer && !wslay_event_want_read(c.ws) &&
      !wslay_event_want_write(c.ws))
    c.state = Connection::kGone;  // closed by both sides
  c.onKey = nullptr;
  watchWrites(c);
}

void Server::drop() {
  std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) {
    return c->state == Connection::kGone;  // closing the socket takes it out of the epoll set
  });
}

void Server::service(const std::function<void(std::string_view)>& onKey) {
  epoll_event events[16];
  // At most 4 rounds of 16 events, so busy sockets cannot hold the caller for long. What is left
  // still shows on the descriptor at the next call.
  for (int round = 0; round < 4; ++round) {
    int n = ::epoll_wait(epoll_.get(), events, 16, 0);
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) {
      if (!events[i].data.ptr) {
        accept();
        continue;
      }
      handle(*static_cast<Connection*>(events[i].data.ptr), events[i].events, onKey);
    }
    // Waits for the end of the batch, as an event not yet handled may point to any connection.
    drop();
    if (n < 16) break;
  }
  const long long now = nowMs();
  for (auto& c : connections_)
    if (c->state <= Connection::kAnswer && now >= c->deadlineMs) c->state = Connection::kGone;
  drop();
  if (listenAgainMs_ >= 0 && now >= listenAgainMs_) {
    listenAgainMs_ = -1;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = nullptr;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listen_.get(), &e);
  }
}

// Colours are not compared here, so the caller must give a new generation when they change.
bool Server::waiting(uint64_t generation) const {
  return std::any_of(connections_.begin(), connections_.end(), [&](auto& c) {
    return c->state == Connection::kViewer && c->idle() &&
           (!c->shown || c->shownGeneration != generation);
  });
}

void Server::publish(const Frame& frame, uint64_t generation, const Colours& colours) {
  std::string message;
  for (auto& c : connections_) {
    if (c->state != Connection::kViewer || !c->idle()) continue;
    if (c->shown && c->shownGeneration == generation && c->shownColours == colours) continue;
    message.clear();
    // An unchanged picture sends nothing, but the viewer is still marked as having seen it;
    // otherwise waiting would stay true for this generation.
    const bool changed = c->picture.update(frame, colours, message);
    c->shown = true;
    c->shownGeneration = generation;
    c->shownColours = colours;
    if (!changed) continue;
    const std::string& sent = compressor_.message(message);
    wslay_event_msg m{WSLAY_BINARY_FRAME, reinterpret_cast<const uint8_t*>(sent.data()),
                      sent.size()};
    // Sends at once what the socket takes. The rest stays queued in wslay, so the viewer is not
    // idle and is passed over until it has gone.
    if (wslay_event_queue_msg(c->ws, &m) != 0 || wslay_event_send(c->ws) != 0)
      c->state = Connection::kGone;
    watchWrites(*c);
  }
  drop();
}

int Server::msUntilTimeout() const {
  // A negative value means no time set yet. With listenAgainMs_ at 1500, a deadline at 9000 and
  // the clock at 1200, the result is 300.
  long long soonest = listenAgainMs_;
  for (const auto& c : connections_)
    if (c->state <= Connection::kAnswer && (soonest < 0 || c->deadlineMs < soonest))
      soonest = c->deadlineMs;
  if (soonest < 0) return -1;
  // A time already past gives 0, because -1 tells the caller that there is nothing to wait for.
  return static_cast<int>(std::max(0LL, soonest - nowMs()));
}

}  // namespace vx::web
