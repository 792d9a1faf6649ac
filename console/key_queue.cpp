/*
 * Hands bytes back in arrival order; equal put and get positions mean full or empty, so a shared
 * count decides which.
 */
#include "console/key_queue.h"

#include <new>

#include "core/messages.h"

namespace vx {

void KeyQueue::put(uint8_t b) {
  if (!storage_) {
    storage_.reset(new (std::nothrow) uint8_t[kCapacity]);
    if (!storage_) messages_.error("Out of memory");
  }
  if (used_ == kCapacity) messages_.error("No room in queue");
  storage_[put_++] = b;
  ++used_;
  if (put_ == kCapacity) put_ = 0;
}

uint8_t KeyQueue::get() {
  // Also catches a get before the first put, while storage_ is still null.
  if (used_ == 0) messages_.error("Empty queue");
  uint8_t b = storage_[get_++];
  --used_;
  if (get_ == kCapacity) get_ = 0;
  return b;
}

}  // namespace vx
