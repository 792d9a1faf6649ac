#pragma once
// A link carried by a byte stream (a socket, pipes, FIFOs, a device): received bytes are
// buffered and sent bytes gathered, so that a byte costs no system call of its own.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/link/link_port.h"
#include "platform/system/owned_handle.h"

namespace vx {

class StreamLinkPort : public LinkPort {
 public:
  // Takes the descriptors; without an `outFd` the link writes to `inFd` too. `what` names the
  // link in error messages.
  StreamLinkPort(ScopedFd inFd, ScopedFd outFd, std::string what);
  ~StreamLinkPort() override;

  size_t writeOutputs(const uint8_t* data, size_t n) override;
  std::span<const uint8_t> bufferedInput() override;
  void consumeInput(size_t n) override { inPos_ += n; }
  void writeReset(uint8_t value) override;
  bool flush(int quietMs = kLinkTimeoutMs) override;
  void waitInput(int ms) override;
  bool waitOutput(int ms) override;
  Watch watch() const override;
  void checkHangUp() override;

  // Called for the reset register's writes (an exec: link restarts its program); none by
  // default.
  std::function<void(uint8_t)> onReset;
  // Asked when the peer has gone, for what ended it (a program that could not be started);
  // an empty answer leaves the message of the closed link.
  std::function<std::string()> whyClosed;
  // Replaces the descriptors (after a restart); buffered bytes of the old ones are dropped.
  void replaceDescriptors(ScopedFd inFd, ScopedFd outFd);
  // A FIFO reads end-of-file until its writer first opens it: only after a byte has come, or
  // with a hang-up, does end-of-file mean that the peer has gone.
  bool eofNeedsData = false;

 private:
  bool inputReady();   // a held byte, after reading what has arrived when none is held
  bool outputReady();  // room in the gathered bytes, after writing what the peer takes
  bool fill();         // reads what is there without waiting; false at nothing
  bool drain();        // writes gathered bytes without waiting; false when some are left
  [[noreturn]] void closed(const char* how);
  int writeFd() const { return outFd_.valid() ? outFd_.get() : inFd_.get(); }

  ScopedFd inFd_, outFd_;  // outFd_ is empty when the link writes to inFd_
  std::string what_;
  std::vector<uint8_t> in_, out_;
  size_t inPos_ = 0, inLen_ = 0, outLen_ = 0;
  bool gotData_ = false;
};

}  // namespace vx
