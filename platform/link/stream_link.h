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

// Sets a descriptor non-blocking (the stream link's and its callers' descriptors).
void setNonBlocking(int fd);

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

  // A link that its peers call (a listening socket, a pseudo-terminal's device): when the peer has
  // gone the port drops it instead of ending the server, tells `peerGone` how it went, and takes
  // the next caller from `takeCaller` (without waiting; an empty descriptor while none has come)
  // once `callerReady` is readable. It takes none for a link timeout after the hang-up, so that the
  // request in hand has given up on the peer that went before a new one's bytes come. Meanwhile
  // what the board is sent is dropped, and the transfer times out.
  std::function<ScopedFd()> takeCaller;
  int callerReady = -1;
  std::function<void(const std::string& how)> peerGone;
  // The first caller: waits for it as long as it takes, or until the server is stopped;
  // `noCaller`, when given, is asked after each look that found none (it may throw).
  void waitForFirstCaller(const std::function<void()>& noCaller = {});
  // The link's name in messages.
  const std::string& what() const { return what_; }

 private:
  bool inputReady();   // a held byte, after reading what has arrived when none is held
  bool outputReady();  // room in the gathered bytes, after writing what the peer takes
  bool fill();         // reads what is there without waiting; false at nothing
  bool drain();        // writes gathered bytes without waiting; false when some are left
  // The peer has gone: ends the server with the link's error, or drops the peer of a link
  // that its peers call.
  void closed(const std::string& how);
  bool waitingForCaller() const { return !inFd_.valid() && takeCaller; }
  bool callerMayBeTaken() const;  // waiting, and the link timeout after the hang-up has passed
  bool takeNextCaller();          // a caller taken
  int writeFd() const { return outFd_.valid() ? outFd_.get() : inFd_.get(); }

  ScopedFd inFd_, outFd_;  // outFd_ is empty when the link writes to inFd_
  std::string what_;
  std::vector<uint8_t> in_, out_;
  size_t inPos_ = 0, inLen_ = 0, outLen_ = 0;
  bool gotData_ = false;
  bool dropped_ = false;       // bytes for a peer that had gone were dropped since the last flush
  long long peerGoneMs_ = -1;  // when the last caller went, on the monotonic clock
};

}  // namespace vx
