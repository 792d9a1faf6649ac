/*
 * Moves bytes between callers and a FileDevice through two buffers: in_ for read-ahead and out_
 * for pending output. At most one of them holds bytes still to be used, a rule that toReading()
 * and toWriting() keep when the direction changes. devicePos_ follows the device, and position()
 * corrects it by what the buffers hold. Text is translated byte by byte in takeByte() and
 * putOne(), while binary reads and the stretches between line ends in write() move in blocks.
 * Failures gather in failure_ for the public operation to return; ioFail() also sets error_, which
 * stays set.
 */
#include "services/stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/host/error_code.h"

namespace vx {

namespace {
constexpr uint8_t kCtrlZ = 0x1A;
}  // namespace

Stream::Stream(std::unique_ptr<FileDevice> device, std::string_view mode, size_t bufferSize)
    : device_(std::move(device)), bufferSize_(bufferSize) {
  if (!mode.empty()) {
    canRead_ = mode[0] == 'r' || mode.find('+') != std::string_view::npos;
    canWrite_ = mode[0] == 'w' || mode[0] == 'a' || mode.find('+') != std::string_view::npos;
  }
  text_ = mode.find('b') == std::string_view::npos;
  // A screen or keyboard has no position; a file starts where it was opened.
  ErrorCode error = kNoError;
  // Seeking by 0 from the current place moves nothing; it asks whether the device has a position
  // and where it starts. A failure here is not an error of the stream.
  long p = device_ ? device_->seek(0, SEEK_CUR, error) : -1;
  positionKnown_ = p >= 0;
  devicePos_ = p >= 0 ? p : 0;
}

Stream::~Stream() {
  if (!device_) return;
  ErrorCode error = kNoError;
  // Both errors are dropped here, so a caller that wants them calls close() first; that leaves
  // device_ null and the destructor with nothing to do.
  flushPending(error);
  device_->close(error);
}

void Stream::ioFail(ErrorCode code) {
  error_ = true;
  fail(code);
}

void Stream::fail(ErrorCode code) { failure_ = Status::failure(code); }

long Stream::readDevice(uint8_t* into, size_t n) {
  ErrorCode error = kNoError;
  long got = device_->read(into, n, error);
  if (got < 0) ioFail(error);
  if (got == 0) eof_ = true;
  if (got > 0) devicePos_ += got;
  return got;
}

bool Stream::fill() {
  in_.resize(readAhead());
  inPos_ = 0;
  long n = readDevice(in_.data(), in_.size());
  if (n <= 0) {
    in_.clear();
    return false;
  }
  in_.resize(static_cast<size_t>(n));
  return true;
}

bool Stream::flushPending(ErrorCode& error) {
  while (!out_.empty()) {
    long w = device_->write(out_.data(), out_.size(), error);
    if (w < 0) {
      out_.clear();  // told as failed now; written later, it would land where none expects it
      return false;
    }
    // The device may take fewer bytes than offered; the rest stays at the front of out_ for the
    // next round.
    out_.erase(out_.begin(), out_.begin() + w);
    devicePos_ += w;
  }
  return device_->flush(error);
}

bool Stream::flushOrFail() {
  ErrorCode error = kNoError;
  if (flushPending(error)) return true;
  ioFail(error);
  return false;
}

bool Stream::toReading() {
  gather_ = 0;
  // takeByte() comes here for each byte, and the test for empty output spares it a device flush
  // each time.
  return out_.empty() || flushOrFail();
}

bool Stream::toWriting() {
  size_t ahead = in_.size() - inPos_;
  if (ahead > 0 && positionKnown_) {
    // The file's own position is past the read-ahead: bring it back to where the reader is.
    ErrorCode error = kNoError;
    // Example: a fill of 4096 bytes from position 0, of which 100 were read, leaves 3996 ahead, so
    // the device goes back to 4096 - 3996 = 100. Without this step the write would land at 4096.
    long p = device_->seek(devicePos_ - static_cast<long>(ahead), SEEK_SET, error);
    if (p < 0) {
      ioFail(error);
      return false;
    }
    devicePos_ = p;
  }
  in_.clear();
  inPos_ = 0;
  return true;
}

void Stream::startRead() {
  if (ctrlZEndsOneRead_) eof_ = false;
}

int Stream::takeByte() {
  if (!device_ || !canRead_) {
    ioFail(kBadFileNumber);
    return -1;
  }
  if (eof_ || !toReading()) return -1;
  for (;;) {
    if (inPos_ == in_.size() && !fill()) return -1;
    uint8_t c = in_[inPos_];
    if (text_) {
      if (c == kCtrlZ) {  // ends the data; stays there until the stream is repositioned
        // A file's Ctrl-Z is left unread and eof_ stops later reads before they reach it; a
        // keyboard's must be consumed, or the next read would end at the same byte again.
        if (ctrlZEndsOneRead_) ++inPos_;
        eof_ = true;
        return -1;
      }
      ++inPos_;
      if (c == '\r') continue;
      return c;
    }
    ++inPos_;
    return c;
  }
}

Result<size_t> Stream::read(void* data, size_t n) {
  begin();
  auto* p = static_cast<uint8_t*>(data);
  size_t got = 0;
  startRead();
  // A stream that is closed, not readable or at its end takes the byte loop below instead, where
  // takeByte() sets the error or ends the read at once.
  if (!text_ && device_ && canRead_ && !eof_ && toReading()) {
    while (got < n) {
      if (inPos_ == in_.size() && n - got >= readAhead()) {
        // A read of a buffer's worth or more goes straight into the caller's memory.
        long r = readDevice(p + got, n - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
        continue;
      }
      if (inPos_ == in_.size() && !fill()) break;
      size_t k = std::min(n - got, in_.size() - inPos_);
      std::memcpy(p + got, in_.data() + inPos_, k);
      inPos_ += k;
      got += k;
    }
    return result(got);
  }
  while (got < n) {
    int c = takeByte();
    if (c < 0) break;
    p[got++] = static_cast<uint8_t>(c);
  }
  return result(got);
}

Result<bool> Stream::readLine(std::string& line, int limit) {
  begin();
  line.clear();
  startRead();
  if (limit <= 0) return result(!error_);
  while (static_cast<int>(line.size()) < limit) {
    int c = takeByte();
    if (c < 0) break;
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  // A last line without LF still counts as read, but after an error the bytes already gathered are
  // thrown away.
  if (line.empty() || error_) {
    line.clear();
    return result(false);
  }
  return result(true);
}

bool Stream::append(const uint8_t* p, size_t n) {
  if (!device_ || !canWrite_) {
    ioFail(kBadFileNumber);
    return false;
  }
  if (!toWriting()) return false;
  if (bufferSize_ == 0) {  // straight to the file
    out_.assign(p, p + n);
    return flushOrFail();
  }
  // The check is made for the whole piece, so a CR LF pair enters the buffer together: with 4095
  // bytes pending and room for 4096, the buffer is written out first.
  if (out_.size() + n > outputRoom() && !flushOrFail()) return false;
  out_.insert(out_.end(), p, p + n);
  return true;
}

size_t Stream::outputRoom() const { return std::max(bufferSize_, gather_); }

void Stream::gather(size_t n) {
  if (bufferSize_ == 0) return;  // every byte goes out at once
  gather_ = std::min(n, kLargestGather);
  out_.reserve(gather_);
}

size_t Stream::writeThrough(const uint8_t* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ErrorCode error = kNoError;
    long w = device_->write(p + done, n - done, error);
    if (w < 0) {
      ioFail(error);
      break;
    }
    done += static_cast<size_t>(w);
    devicePos_ += w;
  }
  return done;
}

Status Stream::putByte(uint8_t b) {
  begin();
  putOne(b);
  return status();
}

bool Stream::putOne(uint8_t b) {
  static const uint8_t crlf[2] = {'\r', '\n'};
  if (text_ && b == '\n') return append(crlf, 2);
  return append(&b, 1);
}

// Byte after byte, as putByte() would take them, but the bytes between two line ends go into
// the buffer in pieces.
Result<size_t> Stream::write(const void* data, size_t n) {
  begin();
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  if (bufferSize_ == 0) {  // every byte is a write of its own
    while (done < n && putOne(p[done])) ++done;
    return result(done);
  }
  while (done < n) {
    size_t end = n;
    if (text_)
      if (const void* lf = std::memchr(p + done, '\n', n - done))
        end = static_cast<size_t>(static_cast<const uint8_t*>(lf) - p);
    // A LF at the current place goes through putOne() to become CR LF; otherwise end marks the
    // next LF, or n, and the bytes before it need no translation.
    if (end == done) {
      if (!putOne('\n')) return result(done);
      ++done;
      continue;
    }
    if (!device_ || !canWrite_) {
      ioFail(kBadFileNumber);
      return result(done);
    }
    if (!toWriting()) return result(done);
    bool wroteOut = false;
    while (done < end) {
      size_t room = outputRoom();
      if (out_.size() >= room) {
        if (!flushOrFail()) return result(done);
        wroteOut = true;
      }
      // out_ is empty once wroteOut is set and room or more remains, so bytes sent directly cannot
      // overtake pending ones. With room for 4096, a first write of 10000 bytes buffers 4096,
      // writes them out and sends the other 5904 directly.
      if (wroteOut && end - done >= room) {
        // Once the buffer has been filled and written out, a buffer's worth or more goes
        // straight to the file: the same bytes, in one write instead of many.
        size_t w = writeThrough(p + done, end - done);
        done += w;
        if (done < end) return result(done);
        continue;
      }
      size_t k = std::min(end - done, room - out_.size());
      out_.insert(out_.end(), p + done, p + done + k);
      done += k;
    }
  }
  return result(done);
}

Result<long> Stream::tell() {
  begin();
  return result(position());
}

long Stream::position() {
  if (!device_) {
    fail(kBadFileNumber);
    return -1;
  }
  if (!positionKnown_) {
    fail(kInvalidArgument);
    return -1;
  }
  // Read-ahead puts the device past the reader and pending output leaves it behind the writer. A
  // device at 4096 with 3996 bytes unread gives 100; one at 100 with 20 bytes pending gives 120.
  return devicePos_ - static_cast<long>(in_.size() - inPos_) + static_cast<long>(out_.size());
}

Status Stream::seek(long offset, int whence) {
  begin();
  if (!device_) {
    fail(kBadFileNumber);
    return status();
  }
  gather_ = 0;
  if (!out_.empty() && !flushOrFail()) return status();
  if (whence == SEEK_CUR) {
    long here = position();
    if (here < 0) return status();
    // The device's own position is past the reader while read-ahead is held, so a relative offset
    // is made absolute from position() first.
    offset += here;
    whence = SEEK_SET;
  }
  if (whence == SEEK_SET && offset < 0) {
    fail(kInvalidArgument);
    return status();
  }
  ErrorCode error = kNoError;
  long p = device_->seek(offset, whence, error);
  if (p < 0) {
    fail(error);
    return status();
  }
  // The buffers and flags change only after the device has moved, so a failed seek leaves the
  // read-ahead and eof_ as they were.
  in_.clear();
  inPos_ = 0;
  devicePos_ = p;
  positionKnown_ = true;
  eof_ = false;
  return status();
}

Status Stream::flush() {
  begin();
  if (!device_) {
    fail(kBadFileNumber);
    return status();
  }
  gather_ = 0;
  flushOrFail();
  return status();
}

Status Stream::close() {
  begin();
  if (!device_) {
    fail(kBadFileNumber);
    return status();
  }
  gather_ = 0;
  bool written = flushOrFail();
  ErrorCode error = kNoError;
  bool closed = device_->close(error);
  device_.reset();
  // A failed write has already set failure_, and the close error must not replace it.
  if (written && !closed) fail(error);
  return status();
}

Status Stream::resize(long size) {
  begin();
  if (!device_) {
    fail(kBadFileNumber);
  } else if (size < 0) {
    fail(kInvalidArgument);
  } else {
    ErrorCode error = kNoError;
    if (!device_->resize(size, error)) fail(error);
  }
  return status();
}

}  // namespace vx
