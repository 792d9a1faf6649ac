#include "platform/link/stream_link.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/system/exit.h"
#include "platform/system/stop.h"
#include "platform/system/wait.h"

namespace vx {

void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

namespace {
constexpr size_t kBufferSize = 1 << 16;

// Looks at a descriptor without waiting.
int pollOne(int fd, short events) {
  pollfd p{fd, events, 0};
  int r = ::poll(&p, 1, 0);
  return r > 0 ? p.revents : 0;
}

// Sleeps in the one wait until the descriptor has an event or ms have passed; the events.
int sleepOn(int fd, short events, int ms, bool breakEnds) {
  pollfd p{fd, events, 0};
  if (waitUntil({.fds = {&p, 1}, .deadline = Deadline::in(ms), .breakEnds = breakEnds}) !=
      Wake::kReady)
    return 0;
  return p.revents;
}
}  // namespace

StreamLinkPort::StreamLinkPort(ScopedFd inFd, ScopedFd outFd, std::string what)
    : what_(std::move(what)), in_(kBufferSize), out_(kBufferSize) {
  replaceDescriptors(std::move(inFd), std::move(outFd));
}

StreamLinkPort::~StreamLinkPort() {
  try {
    drain();
  } catch (...) {
  }
}

void StreamLinkPort::replaceDescriptors(ScopedFd inFd, ScopedFd outFd) {
  inFd_ = std::move(inFd);
  outFd_ = std::move(outFd);
  setNonBlocking(inFd_.get());
  if (outFd_.valid()) setNonBlocking(outFd_.get());
  inPos_ = inLen_ = outLen_ = 0;
  gotData_ = false;
}

void StreamLinkPort::closed(const std::string& how) {
  if (takeCaller) {
    if (!inFd_.valid()) return;
    replaceDescriptors(ScopedFd(), ScopedFd());
    dropped_ = true;
    peerGoneMs_ = monotonicMicros() / 1000;
    if (peerGone) peerGone(how);
    return;
  }
  if (whyClosed)
    if (std::string why = whyClosed(); !why.empty()) throw HostError(why);
  throw HostError("the link " + what_ + " " + how);
}

bool StreamLinkPort::callerMayBeTaken() const {
  return waitingForCaller() &&
         (peerGoneMs_ < 0 || monotonicMicros() / 1000 - peerGoneMs_ >= kLinkTimeoutMs);
}

bool StreamLinkPort::takeNextCaller() {
  if (!callerMayBeTaken()) return false;
  ScopedFd next = takeCaller();
  if (!next.valid()) return false;
  replaceDescriptors(std::move(next), ScopedFd());
  return true;
}

bool StreamLinkPort::fill() {
  if (!inFd_.valid() && !takeNextCaller()) return false;
  ssize_t n;
  do {
    n = ::read(inFd_.get(), in_.data(), in_.size());
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    inPos_ = 0;
    inLen_ = static_cast<size_t>(n);
    gotData_ = true;
    return true;
  }
  if (n == 0) {
    // Before its writer has come a FIFO reads end-of-file too; a hang-up tells that the
    // writer has opened it and gone again.
    if (eofNeedsData && !gotData_ && !(pollOne(inFd_.get(), POLLIN) & POLLHUP)) return false;
    closed("was closed by the other side");
    return false;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
  // A pseudo-terminal's master side reads EIO once the device has been closed.
  closed(errno == EIO && takeCaller ? std::string("was closed by the other side")
                                    : std::string("failed: ") + std::strerror(errno));
  return false;
}

bool StreamLinkPort::inputReady() { return inPos_ < inLen_ || fill(); }

std::span<const uint8_t> StreamLinkPort::bufferedInput() {
  if (!inputReady()) return {};
  return {in_.data() + inPos_, inLen_ - inPos_};
}

bool StreamLinkPort::drain() {
  if (waitingForCaller()) {  // nobody to take them
    dropped_ = dropped_ || outLen_ > 0;
    outLen_ = 0;
    return true;
  }
  size_t done = 0;
  while (done < outLen_) {
    ssize_t n = ::write(writeFd(), out_.data() + done, outLen_ - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    closed(n < 0 && errno == EPIPE ? std::string("was closed by the other side")
                                   : std::string("failed: ") + std::strerror(errno));
    return drain();  // a peer that its peers call has gone: the bytes are dropped
  }
  if (done > 0) {
    std::memmove(out_.data(), out_.data() + done, outLen_ - done);
    outLen_ -= done;
  }
  return outLen_ == 0;
}

bool StreamLinkPort::outputReady() {
  return outLen_ < out_.size() || (drain(), outLen_ < out_.size());
}

size_t StreamLinkPort::writeOutputs(const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n && outputReady()) {
    size_t k = std::min(n - done, out_.size() - outLen_);
    std::memcpy(out_.data() + outLen_, data + done, k);
    outLen_ += k;
    done += k;
  }
  return done;
}

void StreamLinkPort::writeReset(uint8_t value) {
  if (onReset) {
    flush();
    onReset(value);
  }
}

// Each time the peer takes bytes the wait for the rest starts again.
bool StreamLinkPort::flush(int quietMs) {
  if (waitingForCaller()) {
    drain();
    return !std::exchange(dropped_, false);
  }
  if (writeFd() < 0) return true;
  while (!drain()) {
    // A peer that has gone makes the next write fail.
    if (sleepOn(writeFd(), POLLOUT, quietMs, true) != 0) continue;
    outLen_ = 0;
    return false;
  }
  return true;
}

void StreamLinkPort::waitInput(int ms) {
  flush();
  if (inPos_ < inLen_) return;
  if (waitingForCaller()) {  // a new caller, or the end of the hang-up's link timeout
    sleepOn(callerMayBeTaken() ? callerReady : -1, POLLIN, ms < 10 ? ms : 10, false);
    return;
  }
  int ev = sleepOn(inFd_.get(), POLLIN, ms, false);
  // A FIFO whose writer has not come yet reports a hang-up: sleep instead of spinning.
  if (ev && !fill() && (ev & POLLHUP))
    waitUntil({.deadline = Deadline::in(ms < 10 ? ms : 10), .breakEnds = false});
}

// A FIFO reports a hang-up until its writer first comes: only after a byte has come does it
// mean that the peer has gone.
LinkPort::Watch StreamLinkPort::watch() const {
  if (waitingForCaller())
    return {.input = callerMayBeTaken() ? callerReady : -1, .showsNextInput = false};
  return {.input = inFd_.get(),
          .showsNextInput = inPos_ >= inLen_ && inFd_.valid(),
          .hangUp = eofNeedsData && !gotData_ ? -1 : inFd_.get()};
}

void StreamLinkPort::checkHangUp() {
  if (watch().hangUp < 0) return;
  int ev = pollOne(inFd_.get(), kHangUpEvents);
  if (ev & POLLERR) {  // a socket says why
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(inFd_.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
      closed(std::string("failed: ") + std::strerror(error));
      ev |= kHungUp;
    }
  }
  if (!(ev & kHungUp)) return;
  closed("was closed by the other side");
  // The board was waiting on the server: the request in hand is given up at once, and so
  // the next caller need not wait for it to time out.
  peerGoneMs_ = -1;
  dropped_ = false;
  throw LinkPeerGone{};
}

bool StreamLinkPort::waitOutput(int ms) {
  if (writeFd() < 0) return true;
  // Without a wait the write itself tells what the link takes.
  if (ms == 0 || sleepOn(writeFd(), POLLOUT, ms, true)) drain();
  return true;
}

void StreamLinkPort::waitForFirstCaller(const std::function<void()>& noCaller) {
  for (;;) {
    ScopedFd fd = takeCaller();
    if (fd.valid()) {
      replaceDescriptors(std::move(fd), ScopedFd());
      return;
    }
    if (noCaller) noCaller();
    pollfd p{callerReady, POLLIN, 0};
    if (waitUntil({.fds = {&p, 1}}) != Wake::kReady) stop::check();
  }
}

}  // namespace vx
