/*
 * Opens files by a row number of a fixed mode table and searches for them in a few places. A
 * caller gets the row by index or from the board's access code, and the row number passes down to
 * open(), where the public ways of opening meet. There HostFiles supplies a device, and a Stream
 * with the row's stream mode is put on it. A failure travels back as a null value with an error
 * code, which findAndOpen() takes as the signal to try the next place, whatever the error was.
 */
#include "services/file_lookup.h"

#include <array>
#include <new>

#include "platform/host/error_code.h"

namespace vx {

namespace {

constexpr uint8_t kReadDenyWrite = 0x20;
constexpr uint8_t kWriteDenyAll = 0x11;
constexpr uint8_t kReadWriteDenyAll = 0x12;

using A = FileAccess;
// Both lookups index by position, so the rows must stay in this order. Rows 0-5 open without
// creating, and rows 6-11 repeat the same accesses with create set, which is why a create adds 6.
constexpr std::array<ModeRow, 12> kModeTable = {{
    {0, false, A::read, kReadDenyWrite, "r"},
    {1, false, A::write, kWriteDenyAll, "r+"},
    {2, false, A::readWrite, kReadWriteDenyAll, "r+"},
    {3, false, A::read, kReadDenyWrite, "rb"},
    {4, false, A::write, kWriteDenyAll, "rb+"},
    {5, false, A::readWrite, kReadWriteDenyAll, "rb+"},
    {6, true, A::read, kReadDenyWrite, "w+"},
    {7, true, A::write, kWriteDenyAll, "w"},
    {8, true, A::readWrite, kReadWriteDenyAll, "w+"},
    {9, true, A::read, kReadDenyWrite, "wb+"},
    {10, true, A::write, kWriteDenyAll, "wb"},
    {11, true, A::readWrite, kReadWriteDenyAll, "wb+"},
}};

constexpr std::array<std::pair<int, const char*>, 3> kSubdirectories = {{
    {kSearchBin, "bin"},
    {kSearchInclude, "include"},
    {kSearchDoc, "doc"},
}};

}  // namespace

const ModeRow* modeRow(int index) {
  if (index < 0 || index >= static_cast<int>(kModeTable.size())) return nullptr;
  return &kModeTable[static_cast<size_t>(index)];
}

const ModeRow* accessModeLookup(bool create, int accessCode) {
  // A create with code 2 gives row 8. Code -1 becomes 65535 through the cast and falls outside the
  // table instead of indexing before it.
  unsigned index = static_cast<uint16_t>(accessCode) + (create ? 6u : 0u);
  return index < kModeTable.size() ? &kModeTable[index] : nullptr;
}

namespace {
Opened failed(ErrorCode error) { return {nullptr, true, error}; }
}  // namespace

FileLookup::FileLookup(HostFiles& files, std::optional<std::string> installDirectory)
    : files_(files), installDirectory_(std::move(installDirectory)) {}

Opened FileLookup::open(std::string_view name, const std::string* hostDirectory, int row) {
  const ModeRow* r = modeRow(row);
  if (!r) return failed(kInvalidArgument);
  FileOpenMode mode;
  mode.access = r->access;
  // The mask leaves the sharing bits: 0x11 and 0x12 give 0x10, deny all, while 0x20 gives deny
  // write.
  mode.sharing = (r->dosOpenMode & 0x70) == 0x10 ? FileSharing::denyAll : FileSharing::denyWrite;
  mode.createIfMissing = r->create;
  try {
    ErrorCode error = kNoError;
    std::unique_ptr<FileDevice> device = files_.open(name, hostDirectory, mode, error);
    if (!device) return failed(error);
    return {std::make_unique<Stream>(std::move(device), r->streamMode)};
  } catch (const std::bad_alloc&) {
    // No memory for the lookup or the stream's buffer: the open fails as DOS's would.
    return failed(kNotEnoughMemory);
  }
}

Opened FileLookup::openStream(const std::string& path, int row) { return open(path, nullptr, row); }

Opened FileLookup::openInInstallDirectory(const std::string& name, int row,
                                          std::string_view subdir) {
  std::string path;
  if (!subdir.empty()) {
    path = subdir;
    path += '\\';
  }
  path += name;
  // The install directory is a directory of the host, not a DOS name: the rest is found
  // relative to it.
  return open(path, installDirectory_ ? &*installDirectory_ : nullptr, row);
}

Opened FileLookup::findAndOpen(const std::string& name, int row, int selector) {
  Opened s = openStream(name, row);
  if (s.value) return s;
  if (s = openInInstallDirectory(name, row); s.value) return s;
  for (const auto& [key, subdir] : kSubdirectories) {
    // A selector that is neither kSearchAll nor a key of the table skips all three subdirectories.
    if (selector != kSearchAll && selector != key) continue;
    if (s = openInInstallDirectory(name, row, subdir); s.value) return s;
  }
  return s;
}

}  // namespace vx
