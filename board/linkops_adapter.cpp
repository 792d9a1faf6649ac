/*
 * Answers a linkops client on behalf of the simulated board, with a byte queue for each direction.
 * After open() has accepted the client, the board's read() drives the work: while the input queue
 * is empty it serves one command after another, and output given to write() waits in the other
 * queue until a read command fetches it. A reset leaves through read() as a BoardReset exception.
 * A failed send sets closed_, which ends reading once the queued input is used up.
 */
#include "linkops_adapter.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

namespace vxboard {

namespace {
constexpr char kService[] = "inmos.com(tcplink-linkops-01.00)";
// An open is 106 bytes: 40 for the service name, one tag byte and 65 for the resource name.
constexpr size_t kServiceField = 40, kOpenSize = 106;
constexpr size_t kLargestCommand = 8192 + 13;

enum : uint8_t {
  kOpen = 1,
  kClose = 2,
  kWriteLink = 3,
  kReadLink = 4,
  kReset = 5,
  kTestError = 7,
  kEventMessage = 128,
};
enum : uint8_t { kStatusOk = 0, kBadTargetName = 4, kTimedOut = 13 };

// High byte first: 0x01 0x02 gives 258.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// A reply or event: the size (which counts itself and the tag), the tag, the body.
std::vector<uint8_t> packet(uint8_t tag, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> p(3 + body.size());
  p[0] = static_cast<uint8_t>(p.size() >> 8);
  p[1] = static_cast<uint8_t>(p.size() & 0xFF);
  p[2] = tag;
  std::copy(body.begin(), body.end(), p.begin() + 3);
  return p;
}
}  // namespace

volatile std::sig_atomic_t LinkopsChannel::goSilent = 0;
volatile std::sig_atomic_t LinkopsChannel::sendMessage = 0;

LinkopsChannel::LinkopsChannel(int fd, AdapterOptions options)
    : fd_(fd), options_(std::move(options)) {}

void LinkopsChannel::log(const std::string& line) {
  if (options_.verbose) std::cerr << "vorlix-board: linkops " << line << std::endl;
}

void LinkopsChannel::sleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Reads exactly n bytes of a command. Signals that arrive meanwhile are acted on.
bool LinkopsChannel::receive(uint8_t* p, size_t n, bool waitForever) {
  size_t have = 0;
  while (have < n) {
    // The flag is cleared before sending, so a signal that arrives during the send asks for
    // another Message. While goSilent is set the request stays pending.
    if (sendMessage && !goSilent) {
      sendMessage = 0;
      log("sends the Message \"" + options_.message + "\"");
      std::vector<uint8_t> body(1 + options_.message.size());
      body[0] = options_.messageFatal ? 1 : 0;
      std::copy(options_.message.begin(), options_.message.end(), body.begin() + 1);
      reply(packet(kEventMessage, body));
    }
    pollfd pfd{fd_, POLLIN, 0};
    // A signal landing just before poll does not interrupt it, so the endless wait wakes every 200
    // ms to look at the flags. The other wait gives up after 5 seconds without a byte, counted
    // afresh after each piece.
    int r = ::poll(&pfd, 1, waitForever ? 200 : 5000);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      if (waitForever) continue;
      return false;
    }
    ssize_t k = ::recv(fd_, p + have, n - have, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    have += static_cast<size_t>(k);
  }
  return true;
}

void LinkopsChannel::reply(std::vector<uint8_t> p) {
  if (goSilent) return;
  sleepMs(options_.delayMs);
  size_t done = 0;
  while (done < p.size()) {
    ssize_t k = ::send(fd_, p.data() + done, p.size() - done, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      closed_ = true;
      return;
    }
    done += static_cast<size_t>(k);
  }
}

bool LinkopsChannel::open(std::string& error) {
  uint8_t o[kOpenSize];
  if (!receive(o, sizeof o, true)) {
    error = "the client went away before its open";
    return false;
  }
  bool serviceOk = std::memcmp(o, kService, sizeof kService - 1) == 0 && o[kServiceField] == kOpen;
  std::string name(reinterpret_cast<const char*>(o + kServiceField + 1),
                   strnlen(reinterpret_cast<const char*>(o + kServiceField + 1), 65));
  if (!serviceOk) {
    error = "an open that is not linkops";
    if (!options_.quietReject) reply({'-', '\n'});
    return false;
  }
  bool nameOk = options_.resource.empty() || name == options_.resource;
  if (!nameOk) {
    error = "an open of the unknown resource '" + name + "'";
    if (options_.quietReject) return false;
  }
  // The answer echoes the service name, then adds tag 65, the status and the device name: 40 + 2 +
  // 12 = 54 bytes, zero-filled to 107. Reply tags are the command's tag plus 64.
  std::vector<uint8_t> r(o, o + kServiceField);
  r.push_back(65);
  r.push_back(nameOk ? kStatusOk : kBadTargetName);
  const char device[] = "vorlix-board";
  r.insert(r.end(), device, device + sizeof device - 1);
  r.resize(107, 0);
  reply(r);
  log("open of '" + name + "'" + (nameOk ? "" : " refused"));
  return nameOk;
}

void LinkopsChannel::write(const uint8_t* data, size_t n) {
  fromBoard_.insert(fromBoard_.end(), data, data + n);
}

int LinkopsChannel::read() {
  // A served command may bring no input, a ReadLink for instance, so this loops until a byte is
  // there.
  while (toBoard_.empty())
    if (closed_ || !serveOne()) return -1;
  int b = toBoard_.front();
  toBoard_.pop_front();
  return b;
}

// Input is dropped because the board no longer reads it; unread output stays available to
// ReadLinks. A Reset still throws from here.
void LinkopsChannel::serveUntilClosed() {
  while (!closed_ && serveOne()) toBoard_.clear();
}

bool LinkopsChannel::serveOne() {
  uint8_t head[3];
  if (!receive(head, 2, true)) return false;
  size_t size = get16(head);
  if (size < 3 || size > kLargestCommand) {
    log("command of impossible size " + std::to_string(size));
    return false;
  }
  std::vector<uint8_t> p(size);
  p[0] = head[0], p[1] = head[1];
  if (!receive(p.data() + 2, size - 2, false)) return false;
  if (goSilent) return true;  // it takes commands off the wire and answers none
  ++served_;
  sleepMs(options_.delayMs);
  uint8_t tag = p[2];
  switch (tag) {
    case kWriteLink: {
      if (size < 5) break;
      uint16_t tenths = get16(&p[3]);
      size_t n = size - 5;
      // With a limit of 4, ten data bytes and a timeout of 20 tenths, 4 bytes go to the board and
      // the reply follows after 2 seconds, with status 0 and a count of 4.
      size_t take = options_.writeLimit ? std::min(n, options_.writeLimit) : n;
      toBoard_.insert(toBoard_.end(), p.begin() + 5, p.begin() + 5 + static_cast<ptrdiff_t>(take));
      if (take < n) sleepMs(tenths * 100);  // the rest waits out the timeout
      reply(packet(67, {kStatusOk, static_cast<uint8_t>(take >> 8), static_cast<uint8_t>(take)}));
      return true;
    }
    case kReadLink: {
      if (size != 7) break;
      uint16_t tenths = get16(&p[3]);
      size_t want = get16(&p[5]);
      // The board waits for input, so what it has sent is all that will come.
      size_t n = std::min(want, fromBoard_.size());
      uint8_t status = kStatusOk;
      if (n < want) {
        if (tenths == 0) {
          log("read with no timeout of more than the board sends: it never ends");
          // Swallows whatever the client sends until it disconnects; going through receive keeps
          // the signals working.
          for (;;) {
            uint8_t dummy;
            if (!receive(&dummy, 1, true)) return false;
          }
        }
        sleepMs(tenths * 100);
        if (!options_.timeoutStatusZero) status = kTimedOut;
      }
      // Even a timed-out read delivers the bytes that were there, and they leave the queue.
      std::vector<uint8_t> body(1 + n);
      body[0] = status;
      std::copy_n(fromBoard_.begin(), n, body.begin() + 1);
      fromBoard_.erase(fromBoard_.begin(), fromBoard_.begin() + static_cast<ptrdiff_t>(n));
      reply(packet(68, body));
      return true;
    }
    case kReset:
      log("Reset");
      // Bytes from before the reset must not mix with the next boot. The command gets no reply.
      toBoard_.clear();
      fromBoard_.clear();
      throw BoardReset();
    case kTestError:
      reply(packet(71, {kStatusOk, 0, 0, 0, 0}));
      return true;
    case kClose:
      log("Close");
      // The connection stays up after this answer; serving ends when the client disconnects.
      reply(packet(66, {kStatusOk}));
      return true;
    default:
      break;
  }
  log("command of tag " + std::to_string(tag) + " and size " + std::to_string(size) +
      " left unanswered");
  return true;
}

}  // namespace vxboard
