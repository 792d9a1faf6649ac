#pragma once
// A file opened for appending: what the log file and the request trace are written to.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/system/owned_handle.h"

namespace vx {

class AppendFile {
 public:
  virtual ~AppendFile() = default;  // closes the file
  // The bytes reach the file before it returns; write errors are not reported.
  virtual void write(const void* data, size_t n) = 0;
};

// Opens (creating it if need be) the file for appending; none when it cannot be opened.
// A relative name is taken from the current directory.
std::unique_ptr<AppendFile> openAppendFile(const std::string& name);
// The same through `open`, which is given the flags and mode of open(2) and opens the file
// where its caller says (beneath a drive's root, for instance).
std::unique_ptr<AppendFile> openAppendFile(
    const std::function<ScopedFd(int flags, mode_t mode)>& open);

}  // namespace vx
