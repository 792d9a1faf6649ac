#pragma once
// The file table: the files that the board has opened, by slot, with the names it opened
// them by and the handles that name them on the link.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services/stream.h"

namespace vx {

class FileTable {
 public:
  static constexpr int kSlots = 18;

  FileTable() = default;
  // Every file still open is written out and closed (failures are not reported: call
  // closeAll first to hear of them).
  ~FileTable();
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  // The lowest-numbered empty slot, or -1.
  int freeSlot() const;
  // Puts an open stream in an empty slot; returns its handle. Handles are never 0 or 1 (the
  // standard handles), differ between open files, and differ from the handle the slot's
  // previous file had.
  int32_t put(int slot, std::unique_ptr<Stream> stream, std::optional<std::string> name);
  // The slot whose file a handle names, or -1.
  int slotOf(int32_t handle) const;
  Stream* stream(int slot) { return slots_[static_cast<size_t>(slot)].stream.get(); }
  const std::optional<std::string>& name(int slot) const {
    return slots_[static_cast<size_t>(slot)].name;
  }
  // Empties a slot (its stream is destroyed, so it must be closed already).
  void empty(int slot);
  // Writes out and closes every open file; the slots are emptied. Each file that could not
  // be written out or closed is passed to `failed` with the name it was opened by (empty
  // when it has none) and the error code.
  using CloseFailure = std::function<void(const std::string& name, ErrorCode error)>;
  void closeAll(const CloseFailure& failed = nullptr);

 private:
  struct Slot {
    std::unique_ptr<Stream> stream;
    std::optional<std::string> name;
    int32_t handle = 0;
    uint32_t generation = 0;
  };
  std::array<Slot, kSlots> slots_;
};

}  // namespace vx
