#pragma once
// The host's file system as the board sees it: DOS names (drives, both separators, names
// that are found whatever their case), files opened with DOS access and sharing, and the
// DOS directory and drive calls. Failures are reported as the error codes that travel on the
// link (2 missing, 5 refused, 4 too many open files, ...), never as host error numbers.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/error_code.h"

namespace vx {

// The drive number (0 is A) that a drive letter of either case stands for; -1 for any other
// character.
constexpr int driveOfLetter(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

// The drive that a DOS name begins with ("d:" of either case), or -1 when it names none.
constexpr int driveIn(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' ? driveOfLetter(name[0]) : -1;
}

// An open file of the host below a stream: unbuffered transfers at the file's own position.
// Every operation that fails leaves its error code in `error`.
class FileDevice {
 public:
  virtual ~FileDevice() = default;
  // Bytes read (0 at the end of the file), or -1.
  virtual long read(void* data, size_t n, ErrorCode& error) = 0;
  // Bytes written (at least 1 when n > 0), or -1.
  virtual long write(const void* data, size_t n, ErrorCode& error) = 0;
  // Moves the position (whence: SEEK_SET, SEEK_CUR, SEEK_END); the new position, or -1.
  virtual long seek(long offset, int whence, ErrorCode& error) = 0;
  // Cuts the file off or extends it to `size` bytes; the position stays where it was.
  virtual bool resize(long size, ErrorCode& error) = 0;
  // Puts what was written on its way (a screen's own buffer, for instance).
  virtual bool flush(ErrorCode& /*error*/) { return true; }
  // Releases the file, also when it reports a failure.
  virtual bool close(ErrorCode& error) = 0;
};

enum class FileAccess { read, write, readWrite };
// DOS sharing modes: deny other writers (readers may share), or deny every other open.
enum class FileSharing { denyWrite, denyAll };

struct FileOpenMode {
  FileAccess access = FileAccess::read;
  FileSharing sharing = FileSharing::denyWrite;
  bool createIfMissing = false;  // an existing file is never truncated
};

class HostFiles {
 public:
  virtual ~HostFiles() = default;

  // Opens the file that a DOS name names: relative to the current drive and directory unless
  // it holds a drive or starts at the root. With `hostDirectory`, the name is taken relative
  // to that directory of the host instead, and resolved as the host resolves it ("." and ".."
  // are the host's own; drive letters and a leading separator are not interpreted, so such a
  // name is not found); when the drive the name would be on confines its names, the name is
  // confined beneath that directory too. nullptr on failure.
  virtual std::unique_ptr<FileDevice> open(std::string_view name, const std::string* hostDirectory,
                                           const FileOpenMode& mode, ErrorCode& error) = 0;
  // 0, or the error code. A read-only file, or one that an open (of this server or of another
  // program that keeps the locks) shares with no writer, is refused with 5, as on DOS; so is
  // its rename.
  virtual ErrorCode remove(std::string_view name) = 0;
  // Never replaces a file that already has the new name.
  virtual ErrorCode rename(std::string_view from, std::string_view to) = 0;
  // Changes the current directory of the drive that the path names (the current drive when
  // it names none); the current drive stays.
  virtual ErrorCode changeDirectory(std::string_view path) = 0;
  // Drive numbers: 0 is A. Selecting a drive that does not exist leaves the current one.
  virtual void selectDrive(int drive) = 0;
  virtual int currentDrive() = 0;
  // The current directory of the current drive below its root, components separated by
  // backslashes, without drive or leading backslash (empty at the root).
  virtual ErrorCode currentDirectory(std::string& belowRoot) = 0;
};

}  // namespace vx
