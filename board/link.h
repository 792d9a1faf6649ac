#pragma once
// The link's wire format from the board's side. Bytes that are not part of a request are
// terminal output (a data byte 0xFF doubled); a request is the escape byte, the service class
// and the function code, then link words (4 bytes, least significant first, signed) and link
// strings (a word holding the length, then the bytes).

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "channel.h"

namespace vxboard {

// The server closed the link: the board has nothing left to do.
struct LinkClosed : std::runtime_error {
  LinkClosed() : std::runtime_error("the server closed the link") {}
};

// The server sent something no reply can hold (a string of impossible length): the two
// ends are out of step and the board cannot go on.
struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum ServiceClass : uint8_t { kStop = 0, kExe = 1, kTerm = 2, kUser = 3 };

class Link {
 public:
  static constexpr uint8_t kEscape = 0xFF;
  // Longest reply string the board accepts; the server's are far shorter.
  static constexpr int32_t kMaxReplyString = 65535;

  explicit Link(Channel& channel) : channel_(channel) {}

  // Terminal output.
  void terminal(uint8_t b);
  void terminal(std::string_view text);

  // Request fields.
  void request(ServiceClass cls, uint8_t function);
  void byte(uint8_t b);
  void word(int32_t value);
  void string(std::string_view text);
  void bytes(const uint8_t* data, size_t n);

  // Reply fields. Reading puts every byte written so far on the wire first.
  uint8_t readByte();
  int32_t readWord();
  std::string readString();
  std::vector<uint8_t> readBytes(size_t n);

  void flush();
  Channel& channel() { return channel_; }

 private:
  Channel& channel_;
};

}  // namespace vxboard
