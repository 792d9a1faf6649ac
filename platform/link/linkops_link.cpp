#include "platform/link/linkops_link.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/link/link_transports.h"
#include "platform/system/exit.h"
#include "platform/system/stop.h"
#include "platform/system/wait.h"
#include "platform/terminal/console.h"

namespace vx {

namespace {

using Steady = std::chrono::steady_clock;

// ReadLink timeouts in tenths of a second: a wait for bytes, and a read that gathers what
// is flowing (the shortest the protocol can say; 0 would mean no timeout at all).
constexpr uint16_t kWaitTenths = 5, kGatherTenths = 1;
// The reads of a run that has just begun: the escape byte, the class and the function of the
// shortest request after which the board waits for the reply.
constexpr size_t kSmallRead = 3;
// A WriteLink that the board has not taken after this long comes back short.
constexpr uint16_t kWriteTenths = 10;
// How long a reply may take beyond what the command's own timeout allows: together they stay
// within the link timeout.
constexpr int kReplyMs = kLinkTimeoutMs;
constexpr int kAfterResetMs = 100;  // the adapter may still be busy with the pulse
constexpr int kCloseMs = 4000;

// "5 seconds", "0.2 seconds".
std::string seconds(int ms) {
  std::string s = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    s += "." + fraction;
  }
  return s + (ms == 1000 ? " second" : " seconds");
}

std::string printable(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(p[i] >= 0x20 && p[i] < 0x7F ? p[i] : '?');
  return s;
}

}  // namespace

std::optional<LinkopsAddress> parseLinkopsAddress(const std::string& text, std::string& why) {
  LinkopsAddress a;
  std::string hostPort = text;
  size_t slash = text.find('/');
  if (slash != std::string::npos) {
    hostPort = text.substr(0, slash);
    a.resource = text.substr(slash + 1);
  }
  if (a.resource.size() > linkops::kResourceMax) {
    why = "the resource name is longer than 64 characters";
    return std::nullopt;
  }
  if (!hostPort.empty() && hostPort.front() == '[') {
    size_t close = hostPort.find(']');
    if (close == std::string::npos) {
      why = "expected linkops:HOST[:PORT][/RESOURCE]";
      return std::nullopt;
    }
    a.host = hostPort.substr(1, close - 1);
    std::string rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') {
        why = "expected linkops:HOST[:PORT][/RESOURCE]";
        return std::nullopt;
      }
      a.port = rest.substr(1);
    }
  } else if (std::count(hostPort.begin(), hostPort.end(), ':') == 1) {
    size_t colon = hostPort.find(':');
    a.host = hostPort.substr(0, colon);
    a.port = hostPort.substr(colon + 1);
  } else {
    a.host = hostPort;  // a name, an IPv4 address or a bare IPv6 address
  }
  bool portOk = !a.port.empty() && a.port.size() <= 5 &&
                a.port.find_first_not_of("0123456789") == std::string::npos &&
                std::stoi(a.port) > 0 && std::stoi(a.port) <= 65535;
  if (a.host.empty() || !portOk) {
    why = "expected linkops:HOST[:PORT][/RESOURCE]";
    return std::nullopt;
  }
  return a;
}

int parseLinkopsOpenTimeout(const std::string& text) {
  if (text.empty()) return LinkopsAddress{}.openTimeoutMs;
  // Digits, with a decimal point between them or not.
  char* end = nullptr;
  double seconds = std::strtod(text.c_str(), &end);
  bool ok = text.find_first_not_of("0123456789.") == std::string::npos && text.size() <= 8 &&
            std::isdigit(static_cast<unsigned char>(text.front())) &&
            std::isdigit(static_cast<unsigned char>(text.back())) && *end == '\0';
  if (!ok || seconds < 0.1 || seconds > 600)
    throw HostError("bad VORLIX_LINKOPS_OPEN_TIMEOUT value '" + text +
                    "': expected the seconds that a linkops adapter has to answer the open, "
                    "from 0.1 to 600, such as 5");
  return static_cast<int>(seconds * 1000 + 0.5);
}

LinkopsLinkPort::LinkopsLinkPort(const LinkopsAddress& address, Console* console)
    : console_(console),
      what_("linkops:" + address.host + ":" + address.port +
            (address.resource.empty() ? "" : "/" + address.resource)) {
  open(address);
}

void LinkopsLinkPort::open(const LinkopsAddress& address) {
  const std::string setting = "VORLIX_LINK=" + what_ + ": ";
  fd_ = connectTcp(address.host, address.port, what_);
  fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);

  // The open has no size field; its reply is read only as far as the answer goes, so that
  // nothing after it is taken for part of it.
  send(linkops::openCommand(address.resource), 0);
  uint8_t reply[linkops::kOpenReplySize];
  size_t have = 0;
  linkops::OpenAnswer answer;
  while (answer.kind == linkops::OpenAnswer::kNeedMore) {
    pollfd p{fd_.get(), POLLIN, 0};
    Wake woke = waitUntil({.fds = {&p, 1}, .deadline = Deadline::in(address.openTimeoutMs)});
    if (woke == Wake::kStopping) stop::check();
    if (woke != Wake::kReady)
      throw HostError(setting + "the adapter did not answer the open within " +
                      seconds(address.openTimeoutMs) + " (" +
                      (have ? "it sent " + std::to_string(have) + " bytes of a reply"
                            : "a rejected open, or not a linkops adapter") +
                      ")");
    ssize_t n = ::recv(fd_.get(), reply + have, sizeof reply - have, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0)
      throw HostError(setting + "the adapter closed the connection instead of answering the open");
    have += static_cast<size_t>(n);
    answer = linkops::parseOpenReply(reply, have);
  }
  if (answer.kind != linkops::OpenAnswer::kOpened)
    throw HostError(setting + "the adapter answered the open: " + linkops::describe(answer));
}

// A server that is to stop at once (a terminating signal) waits for none of the adapter's
// replies: the waits throw, and the socket is closed as it stands.
LinkopsLinkPort::~LinkopsLinkPort() {
  try {
    if (!broken_) sendOutput(true);
    if (awaiting_) awaitReply(broken_ ? 0 : 1000);
    // Close only when the last command has been answered: never two at once.
    if (!awaiting_) {
      send(linkops::closeCommand(), linkops::kCloseReply);
      awaitReply(broken_ ? 500 : kCloseMs);
    }
  } catch (...) {
  }
}

void LinkopsLinkPort::checkHangUp() {
  if (broken_) return;
  pollfd p{fd_.get(), kHangUpEvents, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & kHungUp)) fail("was closed by the adapter");
}

[[noreturn]] void LinkopsLinkPort::fail(const std::string& why) {
  broken_ = true;
  throw HostError("the link " + what_ + " " + why);
}

void LinkopsLinkPort::send(const std::vector<uint8_t>& packet, uint8_t replyTag) {
  if (quietUntil_.msLeft() > 0)
    if (waitUntil({.deadline = quietUntil_, .breakEnds = false}) == Wake::kStopping) stop::check();
  size_t done = 0;
  const Deadline deadline = Deadline::in(kReplyMs);
  while (done < packet.size()) {
    ssize_t n = ::send(fd_.get(), packet.data() + done, packet.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (deadline.passed()) fail("takes no more bytes: the adapter does not read");
      pollfd p{fd_.get(), POLLOUT, 0};
      if (waitUntil({.fds = {&p, 1}, .deadline = deadline, .breakEnds = false}) == Wake::kStopping)
        stop::check();
      continue;
    }
    fail(errno == EPIPE || errno == ECONNRESET ? "was closed by the adapter"
                                               : std::string("failed: ") + std::strerror(errno));
  }
  awaiting_ = replyTag;
}

void LinkopsLinkPort::pump(int ms) {
  pollfd p{fd_.get(), POLLIN, 0};
  // The request in hand runs to its end after a break: its replies are still awaited.
  Wake woke = waitUntil({.fds = {&p, 1}, .deadline = Deadline::in(ms), .breakEnds = false});
  if (woke == Wake::kStopping) stop::check();
  if (woke != Wake::kReady) return;
  uint8_t buffer[8192];
  ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
  if (n == 0) fail("was closed by the adapter");
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
    fail(std::string("failed: ") + std::strerror(errno));
  }
  reader_.feed(buffer, static_cast<size_t>(n));
  try {
    while (auto packet = reader_.next()) handle(*packet);
  } catch (const linkops::ProtocolError& e) {
    fail(std::string("is out of step: the adapter sent ") + e.what());
  }
}

bool LinkopsLinkPort::awaitReply(int ms) {
  const Deadline deadline = Deadline::in(ms);
  while (awaiting_) {
    int left = deadline.msLeft();
    pump(left);
    if (left == 0) break;
  }
  return awaiting_ == 0;
}

void LinkopsLinkPort::handle(const linkops::Packet& packet) {
  const std::vector<uint8_t>& body = packet.body;
  if (packet.tag == linkops::kMessage) {
    std::string text = printable(body.data() + 1, body.size() - 1);
    if (body[0] != 0) fail("was ended by the adapter: " + text);
    std::string line = "Message from the link adapter: " + text + "\n";
    if (console_)
      console_->writeError(line);
    else
      writeAll(2, line.data(), line.size());
    return;
  }
  if (packet.tag != awaiting_)
    fail("is out of step: the adapter sent a packet of tag " + std::to_string(packet.tag) +
         " that answers nothing asked");
  awaiting_ = 0;
  switch (packet.tag) {
    case linkops::kReadLinkReply: {
      uint8_t status = body[0];
      size_t got = body.size() - 1;
      if (status != linkops::kNoError && status != linkops::kTimedOut)
        fail("failed: the adapter could not read from the board: " + linkops::statusText(status));
      if (got > asked_)
        fail("is out of step: the adapter sent " + std::to_string(got) + " bytes for a read of " +
             std::to_string(asked_));
      if (inPos_ == in_.size()) {
        in_.clear();
        inPos_ = 0;
      }
      in_.insert(in_.end(), body.begin() + 1, body.end());
      received_ += got;
      if (gathering_)
        gathered(got == asked_, Steady::now() - readSentAt_);
      else if (got < asked_)  // what was expected has not come: no more reads on its strength
        needUntil_ = likelyUntil_ = received_;
      break;
    }
    case linkops::kWriteLinkReply: {
      uint8_t status = body[0];
      size_t count = static_cast<size_t>(body[1]) << 8 | body[2];
      if (status != linkops::kNoError)
        fail("failed: the adapter could not write to the board: " + linkops::statusText(status));
      if (count > asked_)
        fail("is out of step: the adapter wrote " + std::to_string(count) + " bytes of " +
             std::to_string(asked_));
      written_ = count;
      break;
    }
    default:
      break;  // Close: nothing more to do
  }
}

bool LinkopsLinkPort::tookAll() { return !std::exchange(timedOut_, false); }

// The adapter's own reply timeouts bound the wait: the flush's is not needed.
bool LinkopsLinkPort::flush(int) {
  sendOutput(true);
  return tookAll();
}

// Gathered bytes fill whole fragments before a WriteLink carries one; the byte after a full
// fragment waits for it to go.
bool LinkopsLinkPort::waitOutput(int) {
  sendOutput(false);
  return tookAll();
}

void LinkopsLinkPort::expectInput(size_t n, size_t likely) {
  needUntil_ = std::max(needUntil_, taken_ + n);
  likelyUntil_ = std::max(likelyUntil_, taken_ + n + likely);
}

// A read that gathers came back: full, after `took`, or short. Small reads go on while the
// time that they have cost in this run stays below what one read waiting out its timeout at
// the end of the run would cost; after that the reads double, up to a fragment.
void LinkopsLinkPort::gathered(bool full, Steady::duration took) {
  if (!full) {
    newRun();
    return;
  }
  if (gather_ == 1) {  // the run's first byte, which the board may have been slow to send
    gather_ = kSmallRead;
    return;
  }
  if (gather_ == kSmallRead) smallReadsCost_ += took;
  if (gather_ > kSmallRead || smallReadsCost_ >= std::chrono::milliseconds(kGatherTenths * 100))
    gather_ = std::min(gather_ * 2, linkops::kFragment);
}

void LinkopsLinkPort::newRun() {
  gather_ = 1;
  smallReadsCost_ = {};
}

// Bytes that are expected are asked for together, with the likely ones after them; with
// none, a read gathers: one byte with the wait's timeout while the board is idle, more (with
// the shortest timeout) once bytes flow.
void LinkopsLinkPort::issueRead() {
  const size_t need = needUntil_ > received_ ? needUntil_ - received_ : 0;
  const size_t reach = likelyUntil_ > received_ ? likelyUntil_ - received_ : 0;
  gathering_ = reach == 0;
  asked_ = std::min(gathering_ ? gather_ : reach, linkops::kFragment);
  uint16_t tenths = gathering_ ? (gather_ > 1 ? kGatherTenths : kWaitTenths)
                               : (need >= asked_ ? kWaitTenths : kGatherTenths);
  send(linkops::readLinkCommand(tenths, static_cast<uint16_t>(asked_)), linkops::kReadLinkReply);
  readSentAt_ = Steady::now();
}

bool LinkopsLinkPort::inputReady() {
  if (inPos_ < in_.size()) return true;
  if (awaiting_) {
    pump(0);
    if (inPos_ < in_.size()) return true;
    if (awaiting_) return false;
  }
  // Every byte for the board goes (at a flush) before the port asks for more of its bytes:
  // the board may wait for them before it sends.
  if (!out_.empty()) return false;
  issueRead();
  pump(0);
  return inPos_ < in_.size();
}

// What the ReadLink replies brought and nobody has taken yet; when that is nothing, the
// port asks for more (or looks for the reply in flight) as inputReady() does.
std::span<const uint8_t> LinkopsLinkPort::bufferedInput() {
  if (!inputReady()) return {};
  return {in_.data() + inPos_, in_.size() - inPos_};
}

// Taking n bytes counts them as taken from the adapter's replies.
void LinkopsLinkPort::consumeInput(size_t n) {
  n = std::min(n, in_.size() - inPos_);
  inPos_ += n;
  taken_ += n;
}

void LinkopsLinkPort::waitInput(int ms) {
  sendOutput(true);  // a timeout here shows at the next flush
  if (inputReady()) return;
  pump(ms);
}

size_t LinkopsLinkPort::writeOutputs(const uint8_t* data, size_t n) {
  n = std::min(n, linkops::kFragment - std::min(out_.size(), linkops::kFragment));
  out_.insert(out_.end(), data, data + n);
  return n;
}

void LinkopsLinkPort::dropAfterTimeout() {
  out_.clear();
  timedOut_ = true;
}

// Sends the gathered bytes (at most one fragment: writeOutputs gathers no more) in one
// WriteLink, unless `all` is false and they do not fill the fragment yet. A write that comes
// back short, or is not answered, is a link timeout: the gathered bytes are dropped.
void LinkopsLinkPort::sendOutput(bool all) {
  if (out_.empty() || (!all && out_.size() < linkops::kFragment)) return;
  if (awaiting_ && !awaitReply(kReplyMs)) return dropAfterTimeout();
  asked_ = out_.size();
  written_ = 0;
  send(linkops::writeLinkCommand(kWriteTenths, out_.data(), out_.size()), linkops::kWriteLinkReply);
  newRun();  // what the board sends next is a run of its own
  if (!awaitReply(kReplyMs) || written_ < asked_) return dropAfterTimeout();
  out_.clear();
}

void LinkopsLinkPort::writeReset(uint8_t value) {
  if (!(value & 1)) return;
  sendOutput(true);
  if (awaiting_ && !awaitReply(kReplyMs)) {
    timedOut_ = true;
    return;
  }
  send(linkops::resetCommand(), 0);  // no reply
  quietUntil_ = Deadline::in(kAfterResetMs);
  in_.clear();
  inPos_ = 0;
  taken_ = needUntil_ = likelyUntil_ = received_;
  newRun();
}

}  // namespace vx
