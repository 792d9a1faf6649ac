#pragma once
// The link adapter as the host reaches it: the adapter's data and status registers and its
// reset, plus what a host with buffered streams needs to honour them (gathered output,
// sleeping waits). What only one adapter has stays in its own port (the ISA adapter's
// interrupt bits in its status registers, cleared when it is opened).

#include <cstddef>
#include <cstdint>
#include <span>

namespace vx {

// The longest a link timeout lasts: a wait for the link gives up once the clock's seconds have
// changed twice, within two seconds. The host's own waits that stand for it (a flush with no
// link at hand, a reply from an Ethernet adapter) give up after this long.
inline constexpr int kLinkTimeoutMs = 2000;

// Thrown by a link that its peers call (a listening socket) from checkHangUp, when its peer
// has gone while the board waited on the server (for a key): the request in hand is given up,
// and the server loop goes on, serving the next peer that comes.
struct LinkPeerGone {};

class LinkPort {
 public:
  virtual ~LinkPort() = default;

  // Register operations.
  virtual void writeReset(uint8_t value) = 0;  // reset register at the system services address
  // Output data register writes for as many bytes of the block as the adapter takes without
  // waiting, each once output status bit 0 says a byte can be taken; returns how many it took.
  virtual size_t writeOutputs(const uint8_t* data, size_t n) = 0;

  // The received bytes that can be taken without waiting, as the port holds them (reading what
  // has arrived when it holds none): empty while input status bit 0 is clear. An adapter with
  // a data register holds the one byte read from it. Each byte counts as read from the input
  // data register once consumeInput() takes it. The view is valid until the next call on the
  // port.
  virtual std::span<const uint8_t> bufferedInput() = 0;
  virtual void consumeInput(size_t n) = 0;

  // Puts every gathered output byte on the wire, sleeping in the one wait
  // (platform/system/wait.h) while the peer takes none. What the peer has not taken once it
  // has taken nothing for `quietMs`, or when the server is to stop, is dropped: no flush waits
  // without an end. False when gathered bytes were dropped, by this flush or since the last
  // one by the port on its own (an adapter's command that timed out); the transfer in hand
  // has then timed out.
  virtual bool flush(int quietMs = kLinkTimeoutMs) = 0;
  // Sleep until the input (or output) may be ready, at most `ms` milliseconds, in the one wait,
  // so that the keys are taken meanwhile and a stop of the server ends the sleep. waitInput
  // flushes first; waitOutput sends what the link then takes of the gathered bytes, and is
  // false when the port gave up on them as flush() would.
  virtual void waitInput(int ms) = 0;
  virtual bool waitOutput(int ms) = 0;
  // Input known to be on its way: the next n bytes come without the board waiting for a
  // reply (the rest of a word, the bytes of a string), and `likely` more probably come with
  // them, though they may not. A port that must ask its adapter for input by count asks for
  // these at once; the others need no hint.
  virtual void expectInput(size_t /*n*/, size_t /*likely*/ = 0) {}
  // The descriptor that a sleep watches for the port, as it stands now.
  struct Watch {
    // Becomes readable when link input arrives, or -1 (then idle waits are short sleeps).
    int input = -1;
    // The port holds no received byte and the next one to come makes `input` readable: a
    // loop with nothing else to do can then sleep on it without asking the port first.
    bool showsNextInput = false;
    // For a port without `input`: how long an idle sleep may last before the port is to be
    // looked at again, 0 for at once (it looks without sleeping for a moment after traffic).
    int lookMs = 1;
    // Where the peer's going away shows (a hang-up or an error) without its data waking the
    // sleep, for waits that serve no link input; -1 when there is none.
    int hangUp = -1;
  };
  virtual Watch watch() const { return {}; }
  // Called when watch().hangUp reported a hang-up or an error: ends the server with the
  // link's error when the peer has gone (or throws LinkPeerGone, above).
  virtual void checkHangUp() {}
};

}  // namespace vx
