#pragma once
// A link through an Ethernet link adapter that speaks linkops over TCP: the board's bytes
// travel in WriteLink and ReadLink packets, one command at a time, each answered before the
// next is sent; the reset pulse is the adapter's Reset command.
//
// A ReadLink names a count and the adapter answers when that many bytes came or its timeout
// ran out, while the link protocol carries no lengths, and a read that asks for more than
// comes waits out its timeout. So the port asks for exactly what the link layer says is on
// its way (expectInput: the rest of a request's head, its fixed fields, a string's or a
// payload's bytes). With no such hint it asks for one byte with a timeout of half a second,
// which is where the idle server sleeps; once bytes flow, for three at a time (the shortest
// request the board then waits on, so that a run which ends in one is never asked past its
// end) with the shortest timeout, and when those small reads have cost as long as that
// timeout, for twice as many as the last read brought, up to one fragment. Sending bytes to
// the board starts over.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/link/link_port.h"
#include "platform/link/linkops_packets.h"
#include "platform/system/owned_handle.h"
#include "platform/system/wait.h"

namespace vx {

class Console;

struct LinkopsAddress {
  std::string host, port = "4047", resource;
  int openTimeoutMs = 5000;  // how long each read of the open's reply may take
};

// Parses what follows "linkops:" (HOST[:PORT][/RESOURCE]); nullopt with `why` for a bad one.
std::optional<LinkopsAddress> parseLinkopsAddress(const std::string& text, std::string& why);

// The VORLIX_LINKOPS_OPEN_TIMEOUT setting: seconds (a decimal fraction allowed) from 0.1 to
// 600, or 5 when it is empty; throws HostError naming the setting for a bad one. In ms.
int parseLinkopsOpenTimeout(const std::string& text);

class LinkopsLinkPort : public LinkPort {
 public:
  // Connects and opens the session; throws HostError naming VORLIX_LINK when the adapter
  // cannot be reached, refuses the open or does not answer it. The adapter's messages are
  // shown on the console's standard error (without a console: standard error).
  explicit LinkopsLinkPort(const LinkopsAddress& address, Console* console = nullptr);
  ~LinkopsLinkPort() override;  // sends Close when the session can still take it

  std::span<const uint8_t> bufferedInput() override;
  void consumeInput(size_t n) override;
  size_t writeOutputs(const uint8_t* data, size_t n) override;
  void writeReset(uint8_t value) override;
  bool flush(int) override;
  void waitInput(int ms) override;
  bool waitOutput(int) override;
  // Input comes only when asked for (expectInput), so the descriptor does not show the next.
  Watch watch() const override { return {.input = fd_.get(), .hangUp = broken_ ? -1 : fd_.get()}; }
  void expectInput(size_t n, size_t likely = 0) override;
  // The adapter going away is watched while the server waits for a key.
  void checkHangUp() override;

 private:
  using Steady = std::chrono::steady_clock;

  // Bytes held, after asking the adapter for more (or looking for the reply in flight) when
  // none are.
  bool inputReady();
  void open(const LinkopsAddress& address);
  void send(const std::vector<uint8_t>& packet, uint8_t replyTag);
  // Reads what the adapter sends within ms and acts on it. Both sleep in the one wait: a
  // terminating signal or a stop asked for throws its ExitRequest.
  void pump(int ms);
  bool awaitReply(int ms);
  void handle(const linkops::Packet& packet);
  void issueRead();
  void gathered(bool full, Steady::duration took);
  void newRun();
  void sendOutput(bool all);
  void dropAfterTimeout();
  bool tookAll();  // false, once, after the port dropped gathered bytes on a timeout
  [[noreturn]] void fail(const std::string& why);

  ScopedFd fd_;
  Console* console_;
  std::string what_;
  linkops::PacketReader reader_;
  std::vector<uint8_t> in_, out_;
  size_t inPos_ = 0;
  uint8_t awaiting_ = 0;  // the tag of the reply still to come, or 0
  size_t asked_ = 0;      // data bytes of the ReadLink or WriteLink in flight
  bool gathering_ = false;
  // Counted from the session's first byte: the bytes received and taken, how far the bytes
  // known to be on their way reach, and how far those that probably come with them.
  size_t received_ = 0, taken_ = 0, needUntil_ = 0, likelyUntil_ = 0;
  size_t gather_ = 1;                  // count of the next read without a hint
  Steady::duration smallReadsCost_{};  // what this run's small reads took so far
  Steady::time_point readSentAt_{};
  size_t written_ = 0;
  bool timedOut_ = false;  // gathered bytes were dropped, and no flush has said so yet
  bool broken_ = false;
  Deadline quietUntil_;
};

}  // namespace vx
