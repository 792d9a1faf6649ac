#include "platform/host/linux_files.h"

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
#include <new>

#include "platform/host/error_code.h"
#include "platform/system/exit.h"
#include "platform/system/owned_handle.h"
#include "platform/system/wait.h"

namespace vx {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// `parts` (the first `count`) as one relative host name, "." when there are none.
std::string relativeName(const std::vector<std::string>& parts, size_t count) {
  std::string name;
  for (size_t i = 0; i < count; ++i) {
    if (!name.empty()) name += '/';
    name += parts[i];
  }
  return name.empty() ? "." : name;
}

// The host path that a descriptor stands for, or empty when it cannot be read.
std::string pathOf(int fd) {
  char buf[PATH_MAX];
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(self.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// Whether the file open on `fd` lies beneath the directory open on `base`.
bool liesBeneath(int fd, int base) {
  std::string reached = pathOf(fd), root = pathOf(base);
  if (reached.empty() || root.empty() || reached[0] != '/' || root[0] != '/') return false;
  if (root == "/" || reached == root) return true;
  return reached.size() > root.size() && reached.compare(0, root.size(), root) == 0 &&
         reached[root.size()] == '/';
}

int openBeneath(int base, const std::string& relative, int flags, mode_t mode);

// openBeneath on a kernel without openat2: the file is first reached as a bare location (no
// open of a device, no file made), its place checked, and only then opened through that
// location itself, so that what was checked is what opens.
int openBeneathByLocation(int base, const std::string& relative, int flags, mode_t mode) {
  ScopedFd where(::openat(base, relative.c_str(), O_PATH | O_CLOEXEC | (flags & O_DIRECTORY)));
  if (where.valid()) {
    if (!liesBeneath(where.get(), base)) {
      errno = EXDEV;
      return -1;
    }
    if (flags & O_PATH) return where.release();
    std::string self = "/proc/self/fd/" + std::to_string(where.get());
    return ::open(self.c_str(), flags & ~(O_CREAT | O_EXCL), mode);
  }
  if (errno != ENOENT || !(flags & O_CREAT)) return -1;
  // A file to make: in its directory, checked the same way, and never through a link.
  size_t slash = relative.rfind('/');
  std::string dir = slash == std::string::npos ? "." : relative.substr(0, slash);
  std::string leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
  ScopedFd parent(openBeneath(base, dir, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!parent.valid()) return -1;
  return ::openat(parent.get(), leaf.c_str(), flags | O_NOFOLLOW, mode);
}

// Opens `relative` below the directory open on `base` so that nothing in it leads out: a
// ".." above the base, an absolute symbolic link or one that climbs out fails with EXDEV.
int openBeneath(int base, const std::string& relative, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename raced the lookup. Tried again a few times; a lookup that keeps losing
  // the race is refused rather than let through.
  for (int tries = 0; tries < 64; ++tries) {
    long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EAGAIN && errno != EINTR) break;
  }
  if (errno != ENOSYS) return -1;
  return openBeneathByLocation(base, relative, flags, mode);
}

// Opens `relative` below `base`: beneath it when the names are confined, else as the host
// takes the name.
int openUnder(int base, bool confined, const std::string& relative, int flags, mode_t mode = 0) {
  if (confined) return openBeneath(base, relative, flags, mode);
  int fd;
  do fd = ::openat(base, relative.c_str(), flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The directory `relative` below `base` (confined as openUnder confines it), open for reading
// where it may be read, so that a listing can use the descriptor as it is; a directory that
// may only be searched is located all the same.
int openDirectory(int base, bool confined, const std::string& relative) {
  int fd = openUnder(base, confined, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES)
    fd = openUnder(base, confined, relative, O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// The error code of a failed open or step beneath a confined base: a way out is refused.
ErrorCode beneathError(int err) {
  ErrorCode e = err == EXDEV ? kPermissionDenied : errorCodeFromErrno(err);
  return e == kUnknownError ? kPermissionDenied : e;  // what could not be checked is refused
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
    pollfd p{fd_.get(), events, 0};
    if (waitUntil({.fds = {&p, 1}}) == Wake::kReady) return true;
    error = errorCodeFromErrno(EINTR);  // no DOS code means "interrupted"
    return false;
  }

  ScopedFd fd_;
  FileAccess access_;
};

// 0 when the entry `leaf` of the directory open on `dir` may be deleted or renamed; 5 for a
// file that DOS would not let go: read-only, or open here (or in another program that honours
// the locks) with a sharing mode that denies the change. Only regular files are opened to look
// at their lock; a lock that cannot be looked at for want of a descriptor or memory refuses.
// `st` is what fstatat (not following a link) said of the entry, or null where it failed.
ErrorCode refusesChange(int dir, const std::string& leaf, const struct stat* st) {
  if (!st || !S_ISREG(st->st_mode)) return kNoError;
  if ((st->st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
      ::faccessat(dir, leaf.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0)
    return kPermissionDenied;
  ScopedFd fd(
      ::openat(dir, leaf.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
  if (!fd.valid())
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? errorCodeFromErrno(errno)
                                                                 : kNoError;
  int rc;
  do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc != 0 && errno == EWOULDBLOCK ? kPermissionDenied : kNoError;
}

bool sameFile(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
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
  int twice = -1;  // the first drive given a second time
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    std::string entry = value.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    const int drive = driveOfLetter(entry[0]);
    bool ok = drive >= 0 && entry.size() >= 3 && entry[1] == '=' && entry[2] == '/';
    if (!ok)
      throw HostError("bad VORLIX_DRIVES value '" + value +
                      "': expected entries like A=/mnt/floppy" + " separated by ';'");
    std::string root = entry.substr(2);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (roots[static_cast<size_t>(drive)] && twice < 0) twice = drive;
    roots[static_cast<size_t>(drive)] = root;
  }
  if (twice >= 0)
    throw HostError("bad VORLIX_DRIVES value '" + value + "': drive " +
                    static_cast<char>('A' + twice) + " is given twice");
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

// A name of the board, found: the directory that holds its last component, held open
// beneath the base (the drive's root or the host directory) it was checked against.
struct LinuxFiles::Resolved {
  ErrorCode error = kNoError;
  int drive = -1;
  // Every host name must stay beneath the base: each directory on the way is then opened
  // beneath it and held in `dir`, and the request acts relative to that descriptor. Names that
  // are not confined are the host's, taken by their paths from `root`.
  bool confined = false;
  std::string root;
  ScopedFd base;
  std::vector<std::string> components;  // the directories below the root, as found
  ScopedFd dir;  // confined: `components` opened beneath the base; else opened when needed
  // The last component: as found when it exists, as spelled when not; empty when the name
  // is the directory `components` itself ("C:\", "sub\..").
  std::string leaf;
  std::string spelled;  // the last component as the name spells it
  bool exists = false;
  // When a component on the way was not found: it and the rest of the name, as spelled
  // (separated by '/'), where the name was looked for.
  std::string notFound;

  std::string relative() const {
    std::vector<std::string> parts = components;
    if (!leaf.empty()) parts.push_back(leaf);
    return relativeName(parts, parts.size());
  }
  std::string directoryPath() const {
    std::string path = root;
    for (const std::string& c : components) {
      if (path.empty() || path.back() != '/') path += '/';
      path += c;
    }
    return path;
  }
  // The directory and the name relative to it by which the request names an entry of
  // `components`: the descriptor held, or the host's path.
  int at() const { return confined ? dir.get() : AT_FDCWD; }
  std::string entry(const std::string& name) const {
    if (confined) return name;
    std::string path = directoryPath();
    return path.back() == '/' ? path + name : path + "/" + name;
  }
  // The host path that the name led to, or as far as it was followed and the rest of it.
  std::string hostPath() const {
    std::string path = directoryPath();
    const std::string& last = notFound.empty() ? leaf : notFound;
    if (!last.empty()) path += (path.empty() || path.back() != '/' ? "/" : "") + last;
    return path;
  }
  // Moves to `components` (now changed); false, with the error, when a confined walk fails.
  bool enter() {
    dir.reset();
    if (!confined) return true;
    dir.reset(openDirectory(base.get(), true, relativeName(components, components.size())));
    if (dir.valid()) return true;
    error = beneathError(errno);
    return false;
  }
  // 0 when the entry `leaf` does not lead out of the base: a symbolic link that leads out of
  // the drive is a way out, whatever it names, and is not deleted or renamed either. (An open
  // makes this check itself, in the same call.)
  ErrorCode leafStaysInside() const {
    if (!confined || !exists || leaf.empty()) return kNoError;
    ScopedFd reached(openBeneath(base.get(), relative(), O_PATH | O_CLOEXEC, 0));
    if (reached.valid() || errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return kNoError;
    return beneathError(errno);
  }
  // A descriptor of `components`, or -1. When the names are not confined it is opened now,
  // by its host path.
  int directory() {
    if (!dir.valid() && !confined) dir.reset(openDirectory(AT_FDCWD, false, directoryPath()));
    return dir.get();
  }
};

// The entry of the directory `r.components` that `name` names: as spelled when it exists
// so, else the one entry that matches it case-blind (the first in byte order when several
// do). Empty when none, with the error: 2 when the name is not there, another code when the
// directory could not be looked at (then the name may well exist: no descriptor or memory
// left is not "missing").
std::string LinuxFiles::findEntry(Resolved& r, const std::string& name, ErrorCode& error) {
  struct stat st;
  error = kNoError;
  if (::fstatat(r.at(), r.entry(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  if (errno != ENOENT) {
    error = errorCodeFromErrno(errno);
    return {};
  }
  int dir = r.directory();
  if (dir < 0) {
    error = beneathError(errno);
    return {};
  }
  return folded_.find(dir, name, error);
}

bool LinuxFiles::confinedDrive(std::string_view name) const {
  int drive = driveIn(name);
  if (drive < 0) drive = current_;
  const auto& d = drives_[static_cast<size_t>(drive)];
  return !d || d->root != "/";
}

LinuxFiles::Resolved LinuxFiles::resolve(std::string_view name, const std::string* hostDirectory) {
  Resolved r;
  std::string_view rest = name;
  std::string root;
  if (hostDirectory) {
    root = *hostDirectory;
    // Beside a confined drive the install directory confines its names as well: a ".." in
    // them cannot climb above it.
    r.confined = confinedDrive(name);
    if (!rest.empty() && isSeparator(rest[0])) {  // not a name inside that directory
      r.error = kNoSuchFile;
      return r;
    }
  } else {
    r.drive = driveIn(rest);
    const bool driveGiven = r.drive >= 0;
    if (driveGiven)
      rest.remove_prefix(2);
    else
      r.drive = current_;
    const auto& drive = drives_[static_cast<size_t>(r.drive)];
    if (!drive) {
      r.error = kNoSuchDevice;
      return r;
    }
    if (rest.empty() && !driveGiven) {
      r.error = kNoSuchFile;
      return r;
    }
    root = drive->root;
    // A drive on a directory of its own is all the board may reach through it.
    r.confined = root != "/";
    if (!rest.empty() && isSeparator(rest[0]))
      rest.remove_prefix(1);
    else
      r.components = drive->cwd;
  }
  r.root = root;
  if (r.confined) {
    r.base.reset(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!r.base.valid()) {
      r.error = beneathError(errno);
      return r;
    }
  }
  // The current directory too is reached beneath the root: it may have become a way out.
  if (!r.enter()) return r;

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

  // Where the name was looked for, from the component that was not found on, for the note.
  auto notFoundFrom = [&](size_t i) {
    if (!note_) return;
    r.notFound = rest.substr(static_cast<size_t>(parts[i].data() - rest.data()));
    for (char& c : r.notFound)
      if (isSeparator(c)) c = '/';
  };
  r.exists = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string part(parts[i]);
    bool last = i + 1 == parts.size();
    if (part.empty()) {
      r.error = kNoSuchFile;
      notFoundFrom(i);
      return r;
    }
    // A host directory's names are the host's to resolve: there "." and ".." are entries.
    if (part == "." && !hostDirectory) continue;
    if (part == ".." && !hostDirectory) {
      if (!r.components.empty()) {
        r.components.pop_back();
        if (!r.enter()) return r;
      }
      continue;
    }
    ErrorCode error = kNoError;
    std::string found = findEntry(r, part, error);
    if (found.empty()) {
      if (last && error == kNoSuchFile) {
        r.exists = false;
        r.leaf = r.spelled = part;
        return r;
      }
      r.error = error;
      notFoundFrom(i);
      return r;
    }
    if (last) {
      r.leaf = found;
      r.spelled = part;
      break;
    }
    r.components.push_back(found);
    if (!r.enter()) return r;
  }
  return r;
}

std::unique_ptr<FileDevice> LinuxFiles::open(std::string_view name,
                                             const std::string* hostDirectory,
                                             const FileOpenMode& mode, ErrorCode& error) {
  try {
    Resolved r = resolve(name, hostDirectory);
    std::unique_ptr<FileDevice> device = openChecked(r, mode, error);
    noteReached(r, device != nullptr);
    return device;
  } catch (const std::bad_alloc&) {
    error = kNotEnoughMemory;
    return nullptr;
  }
}

void LinuxFiles::noteReached(const Resolved& r, bool reached) {
  if (note_ && !r.root.empty()) note_(r.hostPath(), reached);
}

std::unique_ptr<FileDevice> LinuxFiles::openChecked(Resolved& r, const FileOpenMode& mode,
                                                    ErrorCode& error) {
  if (r.error) {
    error = r.error;
    return nullptr;
  }
  if (!r.exists && !mode.createIfMissing) {
    error = kNoSuchFile;
    return nullptr;
  }
  if (r.leaf.empty()) {  // a directory
    error = kPermissionDenied;
    return nullptr;
  }
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // no wait for a FIFO's other end to open
  flags |= mode.access == FileAccess::read    ? O_RDONLY
           : mode.access == FileAccess::write ? O_WRONLY
                                              : O_RDWR;
  if (mode.createIfMissing) flags |= O_CREAT;  // never O_TRUNC: contents stay intact
  // One open of the whole name beneath the base: a link inside the drive may lead to another
  // of its directories, but nothing that was swapped in since leads out.
  ScopedFd fd(r.confined ? openBeneath(r.base.get(), r.relative(), flags, 0666)
                         : openUnder(AT_FDCWD, false, r.entry(r.leaf), flags, 0666));
  if (!fd.valid()) {
    error = r.confined ? beneathError(errno) : errorCodeFromErrno(errno);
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
  // Memory that cannot be had for the lookup refuses the request.
  try {
    Resolved r = resolve(name, nullptr);
    const ErrorCode error = removeChecked(r);
    noteReached(r, error == kNoError);
    return error;
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
}

ErrorCode LinuxFiles::removeChecked(Resolved& r) {
  if (r.error) return r.error;
  if (!r.exists) return kNoSuchFile;
  if (r.leaf.empty()) return kPermissionDenied;  // a directory
  if (ErrorCode out = r.leafStaysInside()) return out;
  struct stat st;
  const std::string entry = r.entry(r.leaf);
  const bool statted = ::fstatat(r.at(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (statted && S_ISDIR(st.st_mode)) return kPermissionDenied;
  if (ErrorCode refused = refusesChange(r.at(), entry, statted ? &st : nullptr)) return refused;
  // The entry goes from the directory that was checked, whatever its name leads to now.
  if (::unlinkat(r.at(), entry.c_str(), 0) != 0) return errorCodeFromErrno(errno);
  return kNoError;
}

ErrorCode LinuxFiles::rename(std::string_view from, std::string_view to) {
  // Memory that cannot be had for the lookup refuses the request.
  try {
    Resolved a, b;
    const ErrorCode error = renameChecked(from, to, a, b);
    noteReached(a, error == kNoError);
    noteReached(b, error == kNoError);
    return error;
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
}

ErrorCode LinuxFiles::renameChecked(std::string_view from, std::string_view to, Resolved& a,
                                    Resolved& b) {
  a = resolve(from, nullptr);
  if (a.error) return a.error;
  if (!a.exists) return kNoSuchFile;
  b = resolve(to, nullptr);
  if (b.error) return b.error;
  if (a.drive != b.drive) return kNotSameDevice;
  if (a.leaf.empty() || b.leaf.empty()) return kPermissionDenied;  // a drive's root, or "."
  if (ErrorCode out = a.leafStaysInside()) return out;
  const std::string from_ = a.entry(a.leaf);
  struct stat st;
  const bool statted = ::fstatat(a.at(), from_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (ErrorCode refused = refusesChange(a.at(), from_, statted ? &st : nullptr)) return refused;
  std::string target = b.leaf;
  if (b.exists) {
    // Only a change of the case of the same name may go onto a name that exists.
    if (b.leaf != a.leaf || b.spelled == b.leaf || a.directory() < 0 || b.directory() < 0 ||
        !sameFile(a.dir.get(), b.dir.get()))
      return kPermissionDenied;
    target = b.spelled;
  }
  const std::string to_ = b.entry(target);
  // Both entries are named in the directories that were checked.
  if (::renameat2(a.at(), from_.c_str(), b.at(), to_.c_str(), RENAME_NOREPLACE) == 0)
    return kNoError;
  if (errno == EEXIST) return kPermissionDenied;
  if (errno != EINVAL && errno != ENOSYS) return errorCodeFromErrno(errno);
  // A file system without the no-replace rename: look first.
  if (::fstatat(b.at(), to_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return kPermissionDenied;
  if (::renameat(a.at(), from_.c_str(), b.at(), to_.c_str()) != 0) return errorCodeFromErrno(errno);
  return kNoError;
}

ErrorCode LinuxFiles::changeDirectory(std::string_view path) {
  // Memory that cannot be had for the lookup refuses the request.
  try {
    return changeDirectoryChecked(path);
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
}

ErrorCode LinuxFiles::changeDirectoryChecked(std::string_view path) {
  Resolved r = resolve(path, nullptr);
  if (r.error) return r.error;
  if (!r.exists) return kNoSuchFile;
  if (!r.leaf.empty()) {
    r.components.push_back(r.leaf);
    r.leaf.clear();
    if (!r.enter()) return r.error;
  }
  if (r.directory() < 0) return errorCodeFromErrno(errno);  // ENOTDIR: not a directory, 2
  // The directory that was checked becomes the current one, not whatever its name is now.
  if (r.drive == current_) {
    if (::fchdir(r.dir.get()) != 0) return errorCodeFromErrno(errno);
  } else if (::faccessat(r.dir.get(), ".", X_OK, 0) != 0) {
    return errorCodeFromErrno(errno);
  }
  drives_[static_cast<size_t>(r.drive)]->cwd = r.components;
  return kNoError;
}

// The current drive's root, open as a location; invalid when it cannot be reached.
ScopedFd LinuxFiles::openCurrentRoot() const {
  return ScopedFd(::open(drives_[static_cast<size_t>(current_)]->root.c_str(),
                         O_PATH | O_DIRECTORY | O_CLOEXEC));
}

ScopedFd LinuxFiles::openCurrentDirectory() {
  Drive& d = *drives_[static_cast<size_t>(current_)];
  ScopedFd root = openCurrentRoot();
  if (!root.valid()) return root;
  ScopedFd dir(openUnder(root.get(), d.root != "/", relativeName(d.cwd, d.cwd.size()),
                         O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) return dir;
  d.cwd.clear();  // the current directory has gone, or become a way out: the root
  return root;
}

ScopedFd LinuxFiles::openInCurrentDirectory(const std::string& leaf, int flags, mode_t mode) {
  // The whole name in one open from the root, as the board's own opens are made: a current
  // directory swapped for a link since it was entered leads nowhere either.
  const Drive& d = *drives_[static_cast<size_t>(current_)];
  ScopedFd root = openCurrentRoot();
  if (!root.valid()) return root;
  std::vector<std::string> parts = d.cwd;
  parts.push_back(leaf);
  return ScopedFd(
      openUnder(root.get(), d.root != "/", relativeName(parts, parts.size()), flags, mode));
}

void LinuxFiles::followCurrentDrive() {
  // The working directory follows, so that commands and relative host paths agree; reached
  // beneath the drive's root like every name of the drive.
  ScopedFd dir = openCurrentDirectory();
  if (!dir.valid()) return;
  [[maybe_unused]] int rc = ::fchdir(dir.get());
}

void LinuxFiles::selectDrive(int drive) {
  if (drive < 0 || drive >= 26 || !drives_[static_cast<size_t>(drive)]) return;
  current_ = drive;
  followCurrentDrive();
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
