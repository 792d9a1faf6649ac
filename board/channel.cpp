/*
 * Moves link bytes in blocks through file descriptors, or through queues in memory; one failed
 * write marks the descriptor channel broken for good, and read() then gives -1 once its buffered
 * input is used up.
 */
#include "channel.h"

#include <unistd.h>

#include <cerrno>

namespace vxboard {

int FdChannel::read() {
  if (inPos_ == inLen_) {
    // With a request still held in out_, both ends would wait for each other.
    if (!flush()) return -1;
    ssize_t n;
    do {
      n = ::read(readFd_, in_, sizeof in_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    inPos_ = 0;
    inLen_ = static_cast<size_t>(n);
  }
  return in_[inPos_++];
}

void FdChannel::write(const uint8_t* data, size_t n) {
  out_.insert(out_.end(), data, data + n);
  if (out_.size() >= 4096) flush();
}

bool FdChannel::flush() {
  size_t done = 0;
  while (!broken_ && done < out_.size()) {
    ssize_t n = ::write(writeFd_, out_.data() + done, out_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken_ = true;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Emptied even after a failure, so out_ cannot pile up on a dead link.
  out_.clear();
  return !broken_;
}

int MemoryChannel::read() {
  if (input.empty()) return -1;
  int b = input.front();
  input.pop_front();
  return b;
}

void MemoryChannel::write(const uint8_t* data, size_t n) {
  output.insert(output.end(), data, data + n);
}

}  // namespace vxboard
