#pragma once
// DOS names on a Unix file system. Drive C is the root; VORLIX_DRIVES ("A=/mnt/floppy;D=/srv")
// adds or remaps drives. Each drive keeps its own current directory; the process's working
// directory follows the current drive's. A name that does not exist as spelled is looked up
// case-blind one component at a time; "." and ".." are taken as DOS takes them, within the
// drive. A drive mapped to a directory other than the root confines its names: no "..",
// absolute name or symbolic link leads out of that directory. DOS sharing is kept with advisory
// whole-file locks (flock): readers share, a writer excludes every other open.

#include <sys/types.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/folded_names.h"
#include "platform/host/host_files.h"
#include "platform/system/owned_handle.h"

namespace vx {

// The error code that keeps the meaning of a host error number.
ErrorCode errorCodeFromErrno(int err);

// The host directory of each drive that VORLIX_DRIVES adds or remaps, by drive number (0 is A).
using DriveRoots = std::array<std::optional<std::string>, 26>;
// Parses a VORLIX_DRIVES value (empty: none); a bad value (an entry of another form, a drive
// given twice) is a HostError that names the setting.
DriveRoots parseDriveRoots(const std::string& value);

class LinuxFiles : public HostFiles {
 public:
  // Drive C is the root unless `drives` maps it elsewhere. The current drive starts as C, in
  // the process's working directory when that lies on drive C.
  explicit LinuxFiles(const DriveRoots& drives);

  std::unique_ptr<FileDevice> open(std::string_view name, const std::string* hostDirectory,
                                   const FileOpenMode& mode, ErrorCode& error) override;
  ErrorCode remove(std::string_view name) override;
  ErrorCode rename(std::string_view from, std::string_view to) override;
  ErrorCode changeDirectory(std::string_view path) override;
  void selectDrive(int drive) override;
  int currentDrive() override { return current_; }
  ErrorCode currentDirectory(std::string& belowRoot) override;

  // The current drive's current directory, open as a location (O_PATH): reached beneath the
  // drive's root when the drive confines its names; the root when the directory has gone or
  // become a way out. Invalid when not even the root can be reached.
  ScopedFd openCurrentDirectory();
  // Opens a file that the server keeps for the board (the log file) by its `leaf` name in the
  // current drive's current directory, with the flags of open(2): on a drive that confines its
  // names beneath the drive's root, so that no link on the way or at the end (a dangling one
  // among them) leads out; on the host's own root as the host takes the name. Invalid, with
  // errno, when it cannot be opened or would lead out.
  ScopedFd openInCurrentDirectory(const std::string& leaf, int flags, mode_t mode);
  // Told, for each open, create, delete and rename (both names), the host path that the name
  // led to, or as far as it was followed and the rest of the name (where it was looked for),
  // and whether the request reached that file. None by default: then nothing is worked out.
  using PathNote = std::function<void(std::string_view path, bool reached)>;
  void notePaths(PathNote note) { note_ = std::move(note); }

 private:
  ScopedFd openCurrentRoot() const;
  struct Drive {
    std::string root;              // host directory of the drive's root
    std::vector<std::string> cwd;  // current directory below the root, as the host spells it
  };
  struct Resolved;
  // The requests themselves; the public ones refuse what runs out of memory.
  std::unique_ptr<FileDevice> openChecked(Resolved& r, const FileOpenMode& mode, ErrorCode& error);
  ErrorCode removeChecked(Resolved& r);
  ErrorCode renameChecked(std::string_view from, std::string_view to, Resolved& a, Resolved& b);
  ErrorCode changeDirectoryChecked(std::string_view path);
  // Finds where a name leads, opening each directory on the way beneath the drive's root (or
  // the host directory) that it was checked against; what the request then does acts on the
  // directory held open, never on the name again.
  Resolved resolve(std::string_view name, const std::string* hostDirectory);
  std::string findEntry(Resolved& r, const std::string& name, ErrorCode& error);
  // Whether the names of the drive that `name` is on must stay beneath its directory.
  bool confinedDrive(std::string_view name) const;
  // The process's working directory set to the current drive's.
  void followCurrentDrive();
  // Tells note_, when there is one, where the name of `r` led.
  void noteReached(const Resolved& r, bool reached);

  std::array<std::optional<Drive>, 26> drives_;
  FoldedNames folded_;  // the case-blind lookups
  int current_ = 2;
  PathNote note_;
};

}  // namespace vx
