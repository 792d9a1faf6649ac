#pragma once
// File lookup: the mode table that turns an access code into the way a file is opened, and
// the search for a file where its name points, then in the install directory and in its
// "bin", "include" and "doc" subdirectories.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/host_files.h"
#include "services/stream.h"

namespace vx {

// One row of the mode table: how the file is opened and the mode of the stream on it.
struct ModeRow {
  int index;
  bool create;  // a create request: makes the file when it is missing
  FileAccess access;
  uint8_t dosOpenMode;     // access in bits 0-2, sharing in bits 4-6
  const char* streamMode;  // directions and translation of the stream
};

// The row at an index 0..11, or nullptr.
const ModeRow* modeRow(int index);
// The row for an access code as the board sends it (only its low 16 bits count, compared
// unsigned), plus 6 for a create; nullptr when the index falls outside the table.
const ModeRow* accessModeLookup(bool create, int accessCode);

// The search selectors of findAndOpen.
constexpr int kSearchAll = 0;
constexpr int kSearchBin = 'b';
constexpr int kSearchInclude = 'i';
constexpr int kSearchDoc = 'd';

// The stream on the file that opened, or nullptr with the error code of the failure.
using Opened = Result<std::unique_ptr<Stream>>;

class FileLookup {
 public:
  FileLookup(HostFiles& files, std::optional<std::string> installDirectory);

  // Opens the file a name names, exactly as given, the way the row says.
  Opened openStream(const std::string& path, int row);
  // The same for the name in the install directory, or in its subdirectory `subdir` when
  // one is given. Without an install directory, the subdirectory and the name are taken
  // relative to the current directory.
  Opened openInInstallDirectory(const std::string& name, int row, std::string_view subdir = {});
  // The name as given, then the install directory, then its "bin", "include" and "doc" as
  // the selector allows (0 all three, 'b', 'i' or 'd' only that one). The first that opens
  // is the result; when none does, the error code is the last attempt's.
  Opened findAndOpen(const std::string& name, int row, int selector);

 private:
  Opened open(std::string_view name, const std::string* hostDirectory, int row);

  HostFiles& files_;
  std::optional<std::string> installDirectory_;
};

}  // namespace vx
