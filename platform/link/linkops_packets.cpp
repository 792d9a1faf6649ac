/*
 * Builds the command packets that LinkopsLinkPort sends and decodes what the adapter returns.
 * Opening the session has its own format: openCommand() makes a packet without a size field, and
 * parseOpenReply() judges the growing reply until it has an answer. After that, packets start with
 * a two-byte size, high byte first, and a tag. PacketReader gathers received bytes through feed(),
 * and next() is called until it yields nothing, since one read may bring several packets or part
 * of one.
 */
#include "platform/link/linkops_packets.h"

#include <algorithm>
#include <cstring>

namespace vx::linkops {

namespace {

// 32 meaningful characters, then spaces up to 40.
constexpr char kService[] = "inmos.com(tcplink-linkops-01.00)";
// Leaves out the terminating NUL, which would otherwise be sent and compared as part of the name.
constexpr size_t kServiceText = sizeof kService - 1;

void put16(std::vector<uint8_t>& p, uint16_t v) {
  p.push_back(static_cast<uint8_t>(v >> 8));
  p.push_back(static_cast<uint8_t>(v & 0xFF));
}

// The size counts the whole packet, its own two bytes and the tag included, so the caller must
// append exactly size - 3 bytes. A WriteLink of 10 bytes has size 15: 3 here, 2 of timeout, 10 of
// data.
std::vector<uint8_t> header(size_t size, uint8_t tag) {
  std::vector<uint8_t> p;
  p.reserve(size);
  put16(p, static_cast<uint16_t>(size));
  p.push_back(tag);
  return p;
}

std::string printable(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && p[i] != 0; ++i) s.push_back(p[i] >= 0x20 && p[i] < 0x7F ? p[i] : '?');
  return s;
}

// The largest packet each tag may come in, and the smallest.
bool sizeFits(uint8_t tag, size_t size) {
  // LinkopsLinkPort::handle() indexes the body without checking its length and relies on these
  // limits: size 6 less the 3 header bytes leaves a write reply its status and two count bytes.
  switch (tag) {
    case kCloseReply:
      return size == 4;
    case kWriteLinkReply:
      return size == 6;
    case kReadLinkReply:
      return size >= 4 && size <= 4 + kFragment;
    case kTestErrorReply:
    case kErrorTransition:
      return size == 8;
    case kMessage:
      return size >= 4 && size <= kFragment + kMaxHeader;
    default:
      return false;
  }
}

// Must list the same tags as sizeFits(), or a tag missing there is reported as a wrong size.
bool knownTag(uint8_t tag) {
  return tag == kCloseReply || tag == kWriteLinkReply || tag == kReadLinkReply ||
         tag == kTestErrorReply || tag == kErrorTransition || tag == kMessage;
}

}  // namespace

std::vector<uint8_t> openCommand(std::string_view resource) {
  std::vector<uint8_t> p(kOpenSize, 0);
  std::memset(p.data(), ' ', kServiceSize);
  std::memcpy(p.data(), kService, kServiceText);
  p[kServiceSize] = kOpen;
  resource = resource.substr(0, kResourceMax);
  std::memcpy(p.data() + kServiceSize + 1, resource.data(), resource.size());
  return p;
}

std::vector<uint8_t> closeCommand() { return header(3, kClose); }

std::vector<uint8_t> writeLinkCommand(uint16_t timeoutTenths, const uint8_t* data, size_t n) {
  n = std::min(n, kFragment);
  std::vector<uint8_t> p = header(5 + n, kWriteLink);
  put16(p, timeoutTenths);
  p.insert(p.end(), data, data + n);
  return p;
}

// A timeout of 5 tenths and a count of 3 give 00 07, the tag, 00 05, 00 03.
std::vector<uint8_t> readLinkCommand(uint16_t timeoutTenths, uint16_t count) {
  std::vector<uint8_t> p = header(7, kReadLink);
  put16(p, timeoutTenths);
  put16(p, count);
  return p;
}

std::vector<uint8_t> resetCommand() {
  std::vector<uint8_t> p = header(7, kReset);
  p.insert(p.end(), 4, 0);  // processor id 0: the board's one transputer
  return p;
}

// Keeps no state: each call gets the reply from its first byte, with n grown since the last call.
OpenAnswer parseOpenReply(const uint8_t* data, size_t n) {
  OpenAnswer a;
  if (n < 2) return a;
  if (data[0] == '-' && data[1] == '\n') {
    a.kind = OpenAnswer::kNotLinkops;
    return a;
  }
  // The service field must echo ours; its padding may be spaces or NULs.
  size_t have = std::min(n, kServiceSize);
  // Checks whatever part has arrived, so a peer that speaks something else is found at its first
  // wrong byte, not after a full-length reply.
  for (size_t i = 0; i < have; ++i) {
    bool ok = i < kServiceText ? data[i] == static_cast<uint8_t>(kService[i])
                               : data[i] == ' ' || data[i] == 0;
    if (!ok) {
      a.kind = OpenAnswer::kGarbled;
      return a;
    }
  }
  if (n <= kServiceSize) return a;
  uint8_t tag = data[kServiceSize];
  // A rejection is settled by the tag alone; waiting for kOpenReplySize bytes first could run into
  // the open's timeout if the adapter sends no more.
  if (tag == 255 || tag == 254) {
    a.kind = tag == 255 ? OpenAnswer::kNoService : OpenAnswer::kBadVersion;
    return a;
  }
  if (tag != kOpenReply) {
    a.kind = OpenAnswer::kGarbled;
    return a;
  }
  if (n < kOpenReplySize) return a;
  a.status = data[kServiceSize + 1];
  a.kind = a.status == kNoError ? OpenAnswer::kOpened : OpenAnswer::kRefused;
  a.deviceName = printable(data + kServiceSize + 2, kResourceMax);
  return a;
}

std::string statusText(uint8_t status) {
  static const char* const kTexts[] = {"no error",           "bad comms mode",     "bad server",
                                       "bad access method",  "resource not known", "resource busy",
                                       "target not working", "comms cannot",       "comms fatal",
                                       "link fatal",         "bad SP request",     "bad operation",
                                       "target error",       "timed out",          "end of file"};
  // Status 13 gives "timed out (status 13)"; 15 is past the table and gives "unknown status
  // (status 15)".
  std::string text = status < std::size(kTexts) ? kTexts[status] : "unknown status";
  return text + " (status " + std::to_string(status) + ")";
}

std::string describe(const OpenAnswer& a) {
  switch (a.kind) {
    case OpenAnswer::kNeedMore:
      return "no answer";
    case OpenAnswer::kOpened:
      return "opened";
    case OpenAnswer::kRefused:
      return "refused: " + statusText(a.status);
    case OpenAnswer::kNoService:
      return "it does not offer the linkops service";
    case OpenAnswer::kBadVersion:
      return "it cannot handle this protocol version";
    case OpenAnswer::kNotLinkops:
      return "it does not understand the open ('-')";
    case OpenAnswer::kGarbled:
      return "an answer that is not linkops";
  }
  return "?";
}

void PacketReader::feed(const uint8_t* data, size_t n) {
  if (pos_ > 0 && pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + n);
}

// Without a complete packet pos_ stays put, so the next call after a feed() starts again at the
// same size field. Size and tag are checked as soon as they are in, before waiting for a body that
// a bad size might never complete.
std::optional<Packet> PacketReader::next() {
  size_t have = buffer_.size() - pos_;
  const uint8_t* p = buffer_.data() + pos_;
  if (have < 2) return std::nullopt;
  size_t size = static_cast<size_t>(p[0]) << 8 | p[1];
  if (size < 4 || size > kFragment + kMaxHeader)
    throw ProtocolError("a packet of impossible size " + std::to_string(size));
  if (have < 3) return std::nullopt;
  uint8_t tag = p[2];
  if (!knownTag(tag)) throw ProtocolError("a packet of unknown tag " + std::to_string(tag));
  if (!sizeFits(tag, size))
    throw ProtocolError("a packet of tag " + std::to_string(tag) + " and wrong size " +
                        std::to_string(size));
  if (have < size) return std::nullopt;
  // Copies the body out, because clearing the buffer below ends the life of what p points to.
  Packet packet{tag, std::vector<uint8_t>(p + 3, p + size)};
  pos_ += size;
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  }
  return packet;
}

}  // namespace vx::linkops
