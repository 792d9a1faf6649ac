#pragma once
// The packets of the linkops protocol that Ethernet link adapters speak over TCP: the open
// handshake, the commands a host server sends, and a reader that cuts the adapter's byte
// stream into replies and events. Pure functions of bytes, so that hostile input can be
// thrown at them without a socket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vx::linkops {

// Data bytes that one WriteLink or ReadLink carries at most: the smallest adapters (a W5100)
// take no more.
constexpr size_t kFragment = 1024;
// Headers add at most this much to a packet.
constexpr size_t kMaxHeader = 13;
constexpr size_t kOpenSize = 106, kOpenReplySize = 107;
constexpr size_t kServiceSize = 40, kResourceMax = 64;

enum Tag : uint8_t {
  kOpen = 1,
  kClose = 2,
  kWriteLink = 3,
  kReadLink = 4,
  kReset = 5,
  kOpenReply = 65,
  kCloseReply = 66,
  kWriteLinkReply = 67,
  kReadLinkReply = 68,
  kTestErrorReply = 71,
  kMessage = 128,
  kErrorTransition = 130,
};

enum Status : uint8_t { kNoError = 0, kTimedOut = 13 };

// The adapter spoke the protocol wrongly: the session cannot go on.
struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Commands, each one whole packet.
std::vector<uint8_t> openCommand(std::string_view resource);  // at most kResourceMax chars
std::vector<uint8_t> closeCommand();
std::vector<uint8_t> writeLinkCommand(uint16_t timeoutTenths, const uint8_t* data, size_t n);
std::vector<uint8_t> readLinkCommand(uint16_t timeoutTenths, uint16_t count);
std::vector<uint8_t> resetCommand();

// What the adapter answered to the open.
struct OpenAnswer {
  enum Kind {
    kNeedMore,    // not all of it has come yet
    kOpened,      // tag 65, status 0
    kRefused,     // tag 65 with a status other than 0
    kNoService,   // tag 255: it does not offer linkops
    kBadVersion,  // tag 254: it cannot handle this protocol version
    kNotLinkops,  // "-\n": it does not understand the open at all
    kGarbled,     // a service field or tag that no linkops server sends
  } kind = kNeedMore;
  uint8_t status = 0;
  std::string deviceName;  // cut at its first NUL, non-printable characters masked
};
// Looks at the first n bytes received after the open; kNeedMore until it can decide.
OpenAnswer parseOpenReply(const uint8_t* data, size_t n);
// The answer in words, for an error message.
std::string describe(const OpenAnswer& answer);
// A status code in words.
std::string statusText(uint8_t status);

// One reply or event from the adapter.
struct Packet {
  uint8_t tag = 0;
  std::vector<uint8_t> body;  // everything after the tag
};

// Cuts the adapter's stream into packets, checking each one's size against its tag.
class PacketReader {
 public:
  void feed(const uint8_t* data, size_t n);
  // The next whole packet, or nullopt until more bytes come. Throws ProtocolError for a size
  // out of range or a tag that the adapter has no business sending.
  std::optional<Packet> next();
  // Bytes of a packet begun but not finished.
  bool partial() const { return pos_ < buffer_.size(); }

 private:
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
};

}  // namespace vx::linkops
