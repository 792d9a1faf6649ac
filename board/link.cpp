/*
 * Encodes terminal output and request fields as channel bytes, and decodes replies. Every reply
 * field is built on readByte, so a closed channel surfaces as LinkClosed from whichever read meets
 * it.
 */
#include "link.h"

namespace vxboard {

void Link::terminal(uint8_t b) {
  if (b == kEscape) byte(kEscape);
  byte(b);
}

void Link::terminal(std::string_view text) {
  // The cast matters: a signed char holding 0xFF would be -1, while the byte overload must see 255
  // to double it.
  for (char c : text) terminal(static_cast<uint8_t>(c));
}

void Link::request(ServiceClass cls, uint8_t function) {
  byte(kEscape);
  byte(cls);
  byte(function);
}

void Link::byte(uint8_t b) { channel_.write(&b, 1); }

void Link::word(int32_t value) {
  auto u = static_cast<uint32_t>(value);
  uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                  static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
  channel_.write(b, 4);
}

void Link::string(std::string_view text) {
  word(static_cast<int32_t>(text.size()));
  bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Link::bytes(const uint8_t* data, size_t n) { channel_.write(data, n); }

uint8_t Link::readByte() {
  int b = channel_.read();
  if (b < 0) throw LinkClosed();
  return static_cast<uint8_t>(b);
}

int32_t Link::readWord() {
  uint32_t u = 0;
  // Gathering in unsigned form keeps the top shift well defined; FF FF FF FF comes back as -1.
  for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(readByte()) << (8 * k);
  return static_cast<int32_t>(u);
}

std::string Link::readString() {
  int32_t n = readWord();
  // Checked before allocating, so a stray word is not taken as a size.
  if (n < 0 || n > kMaxReplyString)
    throw ProtocolError("reply string of length " + std::to_string(n));
  std::string s(static_cast<size_t>(n), '\0');
  for (auto& c : s) c = static_cast<char>(readByte());
  return s;
}

std::vector<uint8_t> Link::readBytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = readByte();
  return v;
}

void Link::flush() {
  if (!channel_.flush()) throw LinkClosed();
}

}  // namespace vxboard
