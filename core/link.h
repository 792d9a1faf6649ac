#pragma once
// The link channel to the transputer: byte, word, string and block transfers with the link
// timeout and the link abort flag, over the adapter's register operations.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/host/error_code.h"

namespace vx {

class LinkPort;
class Clock;
class Console;
class LinkTap;
struct LinkField;

class Link {
 public:
  Link(LinkPort& port, Clock& clock, Console& console);

  // Set by a link timeout, cleared by the server loop at the start of each pass. While it is
  // set, every multi-byte transfer stops before its next byte.
  bool abort = false;

  bool dataReady();
  // Whether dataReady() has ever found a byte from the board.
  bool heard() const { return heard_; }
  int byteRead();  // 0..255, or -1 after a link timeout
  void byteWrite(uint8_t b);
  int32_t wordRead();
  // A link word of which only the low 16 bits count, as a signed 16-bit number (the fields
  // that the board's side holds in 16 bits: coordinates, colours, counts, buffer sizes).
  // The trace is told the value as the handler takes it.
  int16_t word16Read();
  // The same as an unsigned 16-bit number (buffer sizes, flags).
  uint16_t uword16Read();
  void wordWrite(int32_t value);
  // Sends the text up to (not including) its first zero byte.
  void stringWrite(std::string_view text);
  // Reads a link string into `out` (the text up to its first zero byte), accepting at most
  // size - 1 bytes. Failed with -1001 or -1002 when it is refused; a string that is too long
  // is still taken off the link whole.
  Status stringRead(std::string& out, int size = 128);
  // Reads up to n bytes as n byte reads would, and returns how many arrived. Fewer than n
  // means that the link abort flag is set: it was set already, or a timeout on the byte after
  // them set it (that byte then counts as read, and the notice is shown).
  size_t blockRead(uint8_t* data, size_t n);
  // The received bytes that the port holds already, for looking through them before they are
  // taken; empty when it holds none (or keeps no buffer). consume() takes the first n. The
  // view is valid until the next call on the link.
  std::span<const uint8_t> held();
  void consume(size_t n);
  void blockWrite(const uint8_t* data, int count);
  // Says that the next `count` bytes come without the board waiting for a reply (the data of
  // a counted request), so that a port that asks its adapter for input by count can fetch
  // them at once, and that `likely` more probably follow them at once (but may not come).
  // Reading them is still up to the caller.
  void expectBytes(int32_t count, int32_t likely = 0);
  // The function code of a request of the service class (a byte read), after which the
  // function's fields of fixed size are expected (fixedFieldBytes).
  int functionRead(int serviceClass);
  void pause(int units);  // units x 40 ms
  void writeReset(uint8_t value);
  // Shows the screen output gathered so far, then puts the link's gathered bytes on the wire. A
  // peer that takes none for the link timeout ends it as a byte write would: the bytes are dropped,
  // with the timeout notice and the abort flag; false then.
  bool flush();

  LinkPort& port() { return port_; }

  // The observer told of every field that the operations above move, and of the timeouts;
  // none by default.
  void setTap(LinkTap* tap) { tap_ = tap; }
  LinkTap* tap() const { return tap_; }

 private:
  // The transfers themselves; the operations above are these, and tell the tap of the field
  // they moved (the bytes of a word, a string or a block are one field).
  int heldByte();
  int takeByte();
  void sendByte(uint8_t b);
  int32_t takeWord();
  template <class Narrow>
  Narrow narrowWordRead();
  void sendWord(int32_t value);
  void timeoutNotice();
  void report(const LinkField& field);
  // What a wait is for: a received byte, or the adapter taking the byte `out` (which the wait
  // then has written).
  enum class Want { input, output };
  bool waitFor(Want want, uint8_t out = 0);

  LinkPort& port_;
  bool heard_ = false;
  Clock& clock_;
  Console& console_;
  LinkTap* tap_ = nullptr;
};

}  // namespace vx
