#pragma once
// The key queue: a ring of the keystroke bytes typed ahead, until the Forth system asks for
// them with read key.

#include <cstdint>
#include <memory>

namespace vx {

class Messages;

class KeyQueue {
 public:
  static constexpr int kCapacity = 100;

  explicit KeyQueue(Messages& messages) : messages_(messages) {}

  // Appends a byte; a full queue is the error "No room in queue". The storage is allocated
  // by the first put ("Out of memory" when that fails).
  void put(uint8_t b);
  // The oldest byte; an empty queue is the error "Empty queue".
  uint8_t get();
  int freeCount() const { return kCapacity - used_; }
  int usedCount() const { return used_; }

 private:
  Messages& messages_;
  std::unique_ptr<uint8_t[]> storage_;
  int put_ = 0, get_ = 0;  // positions in the storage
  int used_ = 0;
};

}  // namespace vx
