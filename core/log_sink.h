#pragma once
// Where terminal output, the literal 0xFF and block output copy their bytes while the log
// file is open.

#include <cstddef>
#include <cstdint>

namespace vx {

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual bool isOpen() const = 0;
  virtual void write(const uint8_t* data, size_t n) = 0;
};

}  // namespace vx
