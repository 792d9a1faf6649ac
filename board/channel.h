#pragma once
// The board's end of the link as a byte stream: what the board reads from the server and
// writes to it. Writes are gathered and go out before every read that has to wait, so the
// server always sees a whole request before the board waits for its reply.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace vxboard {

class Channel {
 public:
  virtual ~Channel() = default;
  // The next byte from the server, waiting for it; -1 when the server has gone.
  virtual int read() = 0;
  virtual void write(const uint8_t* data, size_t n) = 0;
  // Puts every gathered byte on the wire; false when the server has gone.
  virtual bool flush() = 0;
  // The commands of the link adapter that carries the link, answered so far (0 without one),
  // for benchmarks that count what a request costs.
  virtual long adapterCommands() const { return 0; }
};

// A link over file descriptors: a pipe pair (standard input and output) or one socket.
class FdChannel : public Channel {
 public:
  FdChannel(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}
  int read() override;
  void write(const uint8_t* data, size_t n) override;
  bool flush() override;

 private:
  int readFd_;
  int writeFd_;
  bool broken_ = false;
  uint8_t in_[4096];
  size_t inPos_ = 0;
  size_t inLen_ = 0;
  std::vector<uint8_t> out_;
};

// A link in memory, for tests: the bytes the server would send are queued in `input`; what
// the board sends collects in `output`. An empty input reads as a closed link.
class MemoryChannel : public Channel {
 public:
  int read() override;
  void write(const uint8_t* data, size_t n) override;
  bool flush() override { return true; }

  std::deque<uint8_t> input;
  std::vector<uint8_t> output;
};

}  // namespace vxboard
