/*
 * Keeps open streams in fixed slots and finds them again by handle. A slot counts as free when its
 * stream is null, so put(), empty() and closeAll() must keep stream, name and handle in step.
 */
#include "services/file_table.h"

namespace vx {

namespace {
// slot * 16 + a generation of 0..15 above a base: distinct per slot, never 0 or 1.
constexpr int32_t kHandleBase = 0x1000;
}  // namespace

FileTable::~FileTable() { closeAll(); }

int FileTable::freeSlot() const {
  for (int i = 0; i < kSlots; ++i)
    if (!slots_[static_cast<size_t>(i)].stream) return i;
  return -1;
}

int32_t FileTable::put(int slot, std::unique_ptr<Stream> stream, std::optional<std::string> name) {
  Slot& s = slots_[static_cast<size_t>(slot)];
  s.stream = std::move(stream);
  s.name = std::move(name);
  // The generation outlives the file, so a reused slot gets a new handle: slot 2 at generation 1
  // gives 0x1021, then 0x1022. After 16 uses the handles repeat.
  s.generation = (s.generation + 1) % 16;
  s.handle = kHandleBase + slot * 16 + static_cast<int32_t>(s.generation);
  return s.handle;
}

int FileTable::slotOf(int32_t handle) const {
  for (int i = 0; i < kSlots; ++i) {
    const Slot& s = slots_[static_cast<size_t>(i)];
    if (s.stream && s.handle == handle) return i;
  }
  return -1;
}

void FileTable::empty(int slot) {
  Slot& s = slots_[static_cast<size_t>(slot)];
  s.stream.reset();
  s.name.reset();
  s.handle = 0;
}

void FileTable::closeAll(const CloseFailure& failed) {
  for (Slot& s : slots_) {
    if (!s.stream) continue;
    // Closing comes before the reset because the stream's destructor drops its errors.
    if (Status closed = s.stream->close(); !closed && failed)
      failed(s.name.value_or(""), closed.error);
    s.stream.reset();
    s.name.reset();
    s.handle = 0;
  }
}

}  // namespace vx
