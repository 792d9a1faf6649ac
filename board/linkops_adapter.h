#pragma once
// The board behind an Ethernet link adapter that speaks linkops over TCP: the server's
// WriteLinks become the board's input, its ReadLinks fetch the board's output. The board runs
// on one thread, so the adapter does its work whenever the board waits for input: then no
// more output can come, and a ReadLink that asks for more than the board has sent waits out
// its timeout, as on a real adapter.

#include <csignal>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "channel.h"

namespace vxboard {

// The server reset the board through the adapter: the board starts again, waiting for a boot.
struct BoardReset : std::runtime_error {
  BoardReset() : std::runtime_error("reset") {}
};

struct AdapterOptions {
  std::string resource;            // the only resource name it opens; empty: any
  bool quietReject = false;        // a bad open gets no answer at all
  bool timeoutStatusZero = false;  // a read that times out answers status 0, not 13
  size_t writeLimit = 0;  // a WriteLink takes at most this many bytes (0: all), then times out
  int delayMs = 0;        // network delay, each way
  std::string message;    // a Message event sent on SIGUSR2
  bool messageFatal = false;
  bool verbose = false;
};

class LinkopsChannel : public Channel {
 public:
  LinkopsChannel(int fd, AdapterOptions options);
  // Answers the open; false (with `error`) when the client's open is refused or wrong.
  bool open(std::string& error);

  // The board has stopped: the adapter still serves what it sent until the server goes.
  void serveUntilClosed();

  int read() override;
  void write(const uint8_t* data, size_t n) override;
  bool flush() override { return !closed_; }
  long adapterCommands() const override { return served_; }

  // Set from signal handlers: SIGUSR1 makes the adapter stop answering, SIGUSR2 sends the
  // Message event.
  static volatile std::sig_atomic_t goSilent, sendMessage;

 private:
  bool serveOne();  // one command; false when the connection has gone
  bool receive(uint8_t* p, size_t n, bool waitForever);
  void reply(std::vector<uint8_t> packet);
  void sleepMs(int ms);
  void log(const std::string& line);

  int fd_;
  AdapterOptions options_;
  std::deque<uint8_t> toBoard_, fromBoard_;
  bool closed_ = false;
  long served_ = 0;  // commands taken off the wire
};

}  // namespace vxboard
