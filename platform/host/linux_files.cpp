#include "platform/host/linux_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/host/error_code.h"
#include "platform/system/exit.h"
#include "platform/system/owned_handle.h"
#include "platform/terminal/stall.h"

namespace vx {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

std::string join(const std::string& root, const std::vector<std::string>& parts, size_t count) {
  std::string path = root;
  for (size_t i = 0; i < count; ++i) {
    if (path.empty() || path.back() != '/') path += '/';
    path += parts[i];
  }
  return path;
}

std::string child(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() != '/' ? dir + "/" + name : dir + name;
}

// The entry of `dir` that `name` names: as spelled when it exists so, else the one entry
// that matches it case-blind (the first in byte order when several do). Empty when none.
std::string findEntry(const std::string& dir, const std::string& name, ErrorCode& error) {
  struct stat st;
  error = kNoError;
  if (::lstat(child(dir, name).c_str(), &st) == 0) return name;
  if (errno != ENOENT) {
    error = errorCodeFromErrno(errno);
    return {};
  }
  std::string found;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    // Without a descriptor or memory left the name may well exist: that is not "missing".
    // A directory that may be searched but not listed only has no other spelling to offer.
    error = errno == EMFILE || errno == ENFILE || errno == ENOMEM ? errorCodeFromErrno(errno)
                                                                  : kNoSuchFile;
    return {};
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (sameIgnoringCase(entry, name) && (found.empty() || entry < found)) found = entry;
  }
  ::closedir(d);
  if (found.empty()) error = kNoSuchFile;
  return found;
}

// `parts` below a drive's root as one relative host name ("." for the root itself).
std::string relativeName(const std::vector<std::string>& parts, size_t count) {
  std::string name;
  for (size_t i = 0; i < count; ++i) {
    if (!name.empty()) name += '/';
    name += parts[i];
  }
  return name.empty() ? "." : name;
}

// Opens `relative` below the directory `root` so that nothing in it leads out: a ".." above
// the root, an absolute symbolic link or one that climbs out fails with EXDEV.
int openBeneath(const std::string& root, const std::string& relative, int flags, mode_t mode) {
  ScopedFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return -1;
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir.get(), relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EAGAIN && errno != EINTR) break;  // EAGAIN: a rename raced the lookup
  }
  if (errno != ENOSYS) return -1;
  // A kernel without openat2: open, then check where the name led.
  int fd = ::openat(dir.get(), relative.c_str(), flags, mode);
  if (fd < 0) return -1;
  char rootReal[PATH_MAX], reached[PATH_MAX];
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(self.c_str(), reached, sizeof reached - 1);
  if (!::realpath(root.c_str(), rootReal) || n < 0) {
    ::close(fd);
    return -1;
  }
  reached[n] = 0;
  std::string base = rootReal, got = reached;
  if (got != base && got.compare(0, base.size() + 1, base == "/" ? base : base + "/") != 0) {
    ::close(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

// true when `relative` below `root` leads out of it (when it exists at all).
bool leadsOut(const std::string& root, const std::string& relative) {
  int fd = openBeneath(root, relative, O_PATH | O_CLOEXEC, 0);
  if (fd >= 0) ::close(fd);
  return fd < 0 && errno == EXDEV;
}

class LinuxFileDevice : public FileDevice {
 public:
  LinuxFileDevice(ScopedFd fd, FileAccess access) : fd_(std::move(fd)), access_(access) {}

  // A FIFO or a device that has nothing to give (or takes nothing) is waited for as a
  // blocking read or write would wait, but with the keys and signals watched; a stop of the
  // server ends the wait as a failure.
  long read(void* data, size_t n, ErrorCode& error) override {
    for (;;) {
      ssize_t r = ::read(fd_.get(), data, n);
      if (r >= 0) return static_cast<long>(r);
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waited(POLLIN, error)) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) error = errorCodeFromErrno(errno);
      return -1;
    }
  }

  long write(const void* data, size_t n, ErrorCode& error) override {
    for (;;) {
      ssize_t w = ::write(fd_.get(), data, n);
      if (w > 0 || (w == 0 && n == 0)) return static_cast<long>(w);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waited(POLLOUT, error)) continue;
      if (w == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        error = w < 0 ? errorCodeFromErrno(errno) : kInputOutputError;
        // A write that failed for a reason without a code of its own is a write error.
        if (error == kUnknownError) error = kInputOutputError;
      }
      return -1;
    }
  }

  long seek(long offset, int whence, ErrorCode& error) override {
    off_t p = ::lseek(fd_.get(), offset, whence);
    if (p < 0) {
      error = errorCodeFromErrno(errno);
      return -1;
    }
    return static_cast<long>(p);
  }

  bool resize(long size, ErrorCode& error) override {
    if (access_ == FileAccess::read) {
      error = kPermissionDenied;
      return false;
    }
    if (::ftruncate(fd_.get(), size) == 0) return true;
    error = errorCodeFromErrno(errno);
    return false;
  }

  bool close(ErrorCode& error) override {
    int fd = fd_.release();
    // The descriptor is released even when close reports a failure (also on EINTR).
    if (::close(fd) == 0 || errno == EINTR) return true;
    error = errorCodeFromErrno(errno);
    return false;
  }

 private:
  // false, with the error set, when the server is to stop.
  bool waited(short events, ErrorCode& error) {
    if (stall::waitReady(fd_.get(), events, -1) == stall::Wake::ready) return true;
    error = errorCodeFromErrno(EINTR);  // no DOS code means "interrupted"
    return false;
  }

  ScopedFd fd_;
  FileAccess access_;
};

// A file that DOS would not let go: read-only, or open here (or in another program that
// honours the locks) with a sharing mode that denies the change. Only regular files are
// opened to look at their lock.
bool refusesChange(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0)
    return true;
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return false;
  int rc;
  do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc != 0 && errno == EWOULDBLOCK;
}

}  // namespace

ErrorCode errorCodeFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kNoSuchFile;
    case EACCES:
    case EPERM:
    case EROFS:
    case EWOULDBLOCK:
    case EBUSY:
    case ETXTBSY:
    case EISDIR:
      return kPermissionDenied;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kBadFileNumber;
    case ENOMEM:
      return kNotEnoughMemory;
    case ENODEV:
    case ENXIO:
      return kNoSuchDevice;
    case EXDEV:
      return kNotSameDevice;
    case EEXIST:
    case ENOTEMPTY:
      return kFileExists;
    case ENOSPC:
    case EDQUOT:
      return kNoSpaceOnDevice;
    case EIO:
      return kInputOutputError;
    case ENOLCK:  // the sharing mode cannot be kept: refused, as a sharing conflict is
      return kPermissionDenied;
    case EINVAL:
    case ESPIPE:
    case EFBIG:
    case EOVERFLOW:
      return kInvalidArgument;
    default:
      return kUnknownError;
  }
}

DriveRoots parseDriveRoots(const std::string& value) {
  DriveRoots roots;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    std::string entry = value.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    char letter = entry[0];
    bool ok = entry.size() >= 3 && entry[1] == '=' && entry[2] == '/' &&
              ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'));
    if (!ok)
      throw HostError("bad VORLIX_DRIVES value '" + value +
                      "': expected entries like A=/mnt/floppy" + " separated by ';'");
    std::string root = entry.substr(2);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    roots[static_cast<size_t>(asciiLower(letter) - 'a')] = root;
  }
  return roots;
}

LinuxFiles::LinuxFiles(const DriveRoots& drives) {
  drives_[2] = Drive{"/", {}};
  for (size_t d = 0; d < drives.size(); ++d)
    if (drives[d]) drives_[d] = Drive{*drives[d], {}};
  // Drive C's current directory is the working directory, when it lies on drive C.
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf)) {
    std::string cwd = buf;
    const std::string& root = drives_[2]->root;
    std::string prefix = root == "/" ? "/" : root + "/";
    if (cwd == root) {
    } else if (cwd.compare(0, prefix.size(), prefix) == 0) {
      std::string rest = cwd.substr(prefix.size());
      size_t p = 0;
      while (p < rest.size()) {
        size_t q = rest.find('/', p);
        if (q == std::string::npos) q = rest.size();
        if (q > p) drives_[2]->cwd.push_back(rest.substr(p, q - p));
        p = q + 1;
      }
    }
  }
}

std::string LinuxFiles::hostPath(int drive) const {
  const Drive& d = *drives_[static_cast<size_t>(drive)];
  return join(d.root, d.cwd, d.cwd.size());
}

std::string LinuxFiles::Resolved::path() const {
  std::string p = join(root, components, components.size());
  return exists ? p : child(p, spelled);
}

std::string LinuxFiles::Resolved::relative() const {
  std::vector<std::string> parts = components;
  if (!exists) parts.push_back(spelled);
  return relativeName(parts, parts.size());
}

std::string LinuxFiles::Resolved::parentPath() const {
  return join(root, components,
              exists && !components.empty() ? components.size() - 1 : components.size());
}

LinuxFiles::Resolved LinuxFiles::resolve(std::string_view name,
                                         const std::string* hostDirectory) const {
  Resolved r;
  std::string_view rest = name;
  if (hostDirectory) {
    r.root = *hostDirectory;
    if (!rest.empty() && isSeparator(rest[0])) {  // not a name inside that directory
      r.error = kNoSuchFile;
      return r;
    }
  } else {
    r.drive = current_;
    bool driveGiven = false;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
      r.drive = asciiLower(rest[0]) - 'a';
      rest.remove_prefix(2);
      driveGiven = true;
    }
    const auto& drive = drives_[static_cast<size_t>(r.drive)];
    if (!drive) {
      r.error = kNoSuchDevice;
      return r;
    }
    if (rest.empty() && !driveGiven) {
      r.error = kNoSuchFile;
      return r;
    }
    r.root = drive->root;
    // A drive on a directory of its own is all the board may reach through it.
    r.confined = r.root != "/";
    if (!rest.empty() && isSeparator(rest[0]))
      rest.remove_prefix(1);
    else
      r.components = drive->cwd;
    if (r.confined && leadsOut(r.root, relativeName(r.components, r.components.size()))) {
      r.error = kPermissionDenied;  // the current directory has become a way out
      return r;
    }
  }

  std::vector<std::string_view> parts;
  size_t p = 0;
  while (p <= rest.size() && !rest.empty()) {
    size_t q = p;
    while (q < rest.size() && !isSeparator(rest[q])) ++q;
    parts.push_back(rest.substr(p, q - p));
    if (q >= rest.size()) break;
    p = q + 1;
  }
  // One separator at the end is allowed ("dir\"); an empty component elsewhere is not.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();

  r.exists = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string part(parts[i]);
    bool last = i + 1 == parts.size();
    r.spelled = last ? part : std::string();
    if (part.empty()) {
      r.error = kNoSuchFile;
      return r;
    }
    // A host directory's name is the host's to resolve: ".." may lead above it.
    if (part == "." && !hostDirectory) continue;
    if (part == ".." && !hostDirectory) {
      if (!r.components.empty()) r.components.pop_back();
      continue;
    }
    ErrorCode error = kNoError;
    std::string found = findEntry(join(r.root, r.components, r.components.size()), part, error);
    if (found.empty()) {
      if (last && error == kNoSuchFile) {
        r.exists = false;
        return r;
      }
      r.error = error;
      return r;
    }
    r.components.push_back(found);
    // A symbolic link that leads out of the drive is a way out, whatever it names.
    if (r.confined && leadsOut(r.root, relativeName(r.components, r.components.size()))) {
      r.error = kPermissionDenied;
      return r;
    }
  }
  if (!parts.empty() && (parts.back() == "." || parts.back() == "..")) r.spelled.clear();
  return r;
}

std::unique_ptr<FileDevice> LinuxFiles::open(std::string_view name,
                                             const std::string* hostDirectory,
                                             const FileOpenMode& mode, ErrorCode& error) {
  Resolved r = resolve(name, hostDirectory);
  if (r.error) {
    error = r.error;
    return nullptr;
  }
  if (!r.exists && !mode.createIfMissing) {
    error = kNoSuchFile;
    return nullptr;
  }
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // no wait for a FIFO's other end to open
  flags |= mode.access == FileAccess::read    ? O_RDONLY
           : mode.access == FileAccess::write ? O_WRONLY
                                              : O_RDWR;
  if (mode.createIfMissing) flags |= O_CREAT;  // never O_TRUNC: contents stay intact
  ScopedFd fd(r.confined ? openBeneath(r.root, r.relative(), flags, 0666)
                         : ::open(r.path().c_str(), flags, 0666));
  if (!fd.valid()) {
    // A name that leads out of its drive is refused, as one the board may not touch.
    error = r.confined && errno == EXDEV ? kPermissionDenied : errorCodeFromErrno(errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
    error = kPermissionDenied;
    return nullptr;
  }
  // Readers share the file; a writer, or an open that denies all, has it alone.
  bool alone = mode.sharing == FileSharing::denyAll || mode.access != FileAccess::read;
  int locked;
  do locked = ::flock(fd.get(), (alone ? LOCK_EX : LOCK_SH) | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) {  // held by another open, or the sharing mode cannot be kept
    error = errno == EWOULDBLOCK ? kPermissionDenied : errorCodeFromErrno(errno);
    return nullptr;
  }
  // The descriptor stays non-blocking: the device's read and write do the waiting.
  return std::make_unique<LinuxFileDevice>(std::move(fd), mode.access);
}

ErrorCode LinuxFiles::remove(std::string_view name) {
  Resolved r = resolve(name, nullptr);
  if (r.error) return r.error;
  if (!r.exists) return kNoSuchFile;
  std::string path = r.path();
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kPermissionDenied;
  if (refusesChange(path)) return kPermissionDenied;
  if (::unlink(path.c_str()) != 0) return errorCodeFromErrno(errno);
  return kNoError;
}

ErrorCode LinuxFiles::rename(std::string_view from, std::string_view to) {
  Resolved a = resolve(from, nullptr);
  if (a.error) return a.error;
  if (!a.exists) return kNoSuchFile;
  Resolved b = resolve(to, nullptr);
  if (b.error) return b.error;
  if (a.drive != b.drive) return kNotSameDevice;
  if (refusesChange(a.path())) return kPermissionDenied;
  std::string target = b.path();
  if (b.exists) {
    // Only a change of the case of the same name may go onto a name that exists.
    if (b.path() != a.path() || b.spelled.empty() || b.spelled == b.components.back())
      return kPermissionDenied;
    target = child(b.parentPath(), b.spelled);
  }
  if (::renameat2(AT_FDCWD, a.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return kNoError;
  if (errno == EEXIST) return kPermissionDenied;
  if (errno != EINVAL && errno != ENOSYS) return errorCodeFromErrno(errno);
  // A file system without the no-replace rename: look first.
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) return kPermissionDenied;
  if (::rename(a.path().c_str(), target.c_str()) != 0) return errorCodeFromErrno(errno);
  return kNoError;
}

ErrorCode LinuxFiles::changeDirectory(std::string_view path) {
  Resolved r = resolve(path, nullptr);
  if (r.error) return r.error;
  if (!r.exists) return kNoSuchFile;
  std::string host = r.path();
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return errorCodeFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return kNoSuchFile;
  if (r.drive == current_) {
    if (::chdir(host.c_str()) != 0) return errorCodeFromErrno(errno);
  } else if (::access(host.c_str(), X_OK) != 0) {
    return errorCodeFromErrno(errno);
  }
  drives_[static_cast<size_t>(r.drive)]->cwd = r.components;
  return kNoError;
}

void LinuxFiles::selectDrive(int drive) {
  if (drive < 0 || drive >= 26 || !drives_[static_cast<size_t>(drive)]) return;
  current_ = drive;
  // The working directory follows, so that commands and relative host paths agree.
  [[maybe_unused]] int rc = ::chdir(hostPath(drive).c_str());
}

ErrorCode LinuxFiles::currentDirectory(std::string& belowRoot) {
  belowRoot.clear();
  for (const std::string& c : drives_[static_cast<size_t>(current_)]->cwd) {
    if (!belowRoot.empty()) belowRoot += '\\';
    belowRoot += c;
  }
  return kNoError;
}

}  // namespace vx
