#pragma once
// A buffered stream over an open file, with the PC's text translation and the end-of-file
// and error indicators of a standard library stream.
//
// Text streams drop CR bytes on reading and end the data at a Ctrl-Z byte; on writing each
// LF becomes CR LF. Binary streams pass every byte unchanged. Positions are byte offsets in
// the file itself. Each operation gives back whether it failed and with which error code (the
// last failure within it); the error indicator stays set from a failed transfer on.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host_files.h"

namespace vx {

class Stream {
 public:
  // `mode` is a standard stream mode ("r", "r+", "rb", "w", "wb+", ...); it sets only the
  // directions and the translation: the file is already open. A buffer size of 0 makes
  // every write go straight to the file.
  Stream(std::unique_ptr<FileDevice> device, std::string_view mode, size_t bufferSize = 4096);
  // Writes out pending output and closes the file if it is still open.
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Up to n bytes; fewer at the end of the data or on an error (see eof() and error()).
  Result<size_t> read(void* data, size_t n);
  // Reads a line as the standard library's line read does: stops after a LF (stored), at the
  // end of the data, or when `limit` bytes are stored. The value is false when nothing could
  // be read before the end, or on an error; a limit of 0 or less reads nothing and gives true
  // unless the error indicator is set.
  Result<bool> readLine(std::string& line, int limit);
  // Bytes accepted (those that fit the buffer or reached the file).
  Result<size_t> write(const void* data, size_t n);
  // Up to n bytes of the output to come (at most kLargestGather) gather in the buffer before
  // they go out, until the next flush, seek, read or close: data that arrives in pieces and is
  // written out at its end then reaches the file in one write.
  void gather(size_t n);
  static constexpr size_t kLargestGather = size_t{1} << 16;
  Status putByte(uint8_t b);
  // Pending output written out; read-ahead dropped; the end-of-file indicator cleared.
  Status seek(long offset, int whence);
  // The position, or -1 (a screen or keyboard has none).
  Result<long> tell();
  // Writes out pending output. Output that cannot be written is dropped, never kept for a
  // later try: the failure is reported now, once.
  Status flush();
  // Writes out pending output and closes the file. The file is closed also when that fails
  // (the first failure is reported).
  Status close();
  // Sets the length of the file under the stream; the stream's buffer and position stay.
  Status resize(long size);

  // A keyboard's Ctrl-Z: it is taken and ends the read it came in, and the next read goes on
  // with the keys after it, as a DOS console does. A file's Ctrl-Z ends its data for good
  // (until the stream is repositioned).
  void endEachReadAtCtrlZ() { ctrlZEndsOneRead_ = true; }

  bool eof() const { return eof_; }
  bool error() const { return error_; }
  bool isOpen() const { return device_ != nullptr; }

 private:
  bool fill();  // more raw bytes into the read-ahead buffer
  // Reads from the file (eof_ or the error noted); what it returned.
  long readDevice(uint8_t* into, size_t n);
  size_t readAhead() const { return bufferSize_ > 0 ? bufferSize_ : 512; }
  bool flushPending(ErrorCode& error);  // pending output to the file; dropped on a failure
  bool flushOrFail();                   // the same, setting the error indicator on a failure
  bool toReading();                     // from writing: pending output out first
  bool toWriting();                     // from reading: the file back to the reader's position
  bool append(const uint8_t* p, size_t n);
  size_t outputRoom() const;  // what the buffer takes before it must be written out
  // Writes n bytes straight to the file, after the pending output; the bytes that got there.
  size_t writeThrough(const uint8_t* p, size_t n);
  void ioFail(ErrorCode code);  // a transfer failed: the error indicator and the failure
  void fail(ErrorCode code);    // the operation failed, without the error indicator
  void startRead();             // a keyboard's earlier Ctrl-Z ends no later read
  // One byte read (-1 at the end of the data or on an error), and the bodies of putByte and
  // tell: for the operations made of them.
  int takeByte();
  bool putOne(uint8_t b);
  long position();
  // Each public operation starts with begin() and gives back what failed within it.
  void begin() { failure_ = {}; }
  Status status() const { return failure_; }
  template <class T>
  Result<T> result(T value) const {
    return {value, failure_.failed, failure_.error};
  }

  std::unique_ptr<FileDevice> device_;
  Status failure_;  // the last failure of the operation under way
  bool canRead_ = false, canWrite_ = false, text_ = true;
  bool eof_ = false, error_ = false;
  size_t bufferSize_;
  std::vector<uint8_t> in_;  // read-ahead, raw bytes from the file
  size_t inPos_ = 0;
  std::vector<uint8_t> out_;  // pending output, raw bytes for the file
  size_t gather_ = 0;         // what the buffer may hold while output gathers
  long devicePos_ = 0;        // where the file's own position is
  bool positionKnown_ = true;
  bool ctrlZEndsOneRead_ = false;
};

}  // namespace vx
