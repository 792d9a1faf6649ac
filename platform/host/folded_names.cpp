#include "platform/host/folded_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include "platform/host/linux_files.h"

namespace vx {

namespace {

// The changes to a directory's entries, and the ends of the directory itself.
constexpr uint32_t kWatched =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_UNMOUNT | IN_ONLYDIR;

// File systems whose every change passes through this kernel, which then reports it. Network
// file systems (changed by other machines), user-space ones and a virtual machine's shared
// folders (changed by the host) are not among them.
bool reportsEveryChange(int dir) {
  struct statfs fs;
  if (::fstatfs(dir, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0xCA451A4E:  // bcachefs
    case 0x3153464A:  // jfs
    case 0x52654973:  // reiserfs
    case 0x794C7630:  // overlayfs
      return true;
    default:
      return false;
  }
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Calls `each` with the name of every entry of the directory open for reading on `fd` (from
// where its position is, the start for a fresh descriptor) but "." and ".."; 0 at the end,
// else the error number.
template <typename Each>
int listEntries(int fd, Each&& each) {
  alignas(dirent64) char buf[32 * 1024];
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (long off = 0; off < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + off);
      off += e->d_reclen;
      std::string_view entry = e->d_name;
      if (entry != "." && entry != "..") each(entry);
    }
  }
}

// A name's entry among several that fold alike: the first in byte order.
std::string first(const std::vector<std::string>& names) {
  return names.empty() ? std::string() : *std::min_element(names.begin(), names.end());
}

}  // namespace

std::string foldCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

FoldedNames::FoldedNames(size_t minEntries, off_t minSize, size_t maxDirectories, size_t maxEntries)
    : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      minEntries_(minEntries),
      minSize_(minSize),
      maxDirectories_(maxDirectories),
      maxEntries_(maxEntries) {}

FoldedNames::~FoldedNames() {
  if (inotify_ >= 0) ::close(inotify_);
}

void FoldedNames::apply(Directory& d, const std::string& name, bool present) {
  if (name == "." || name == "..") return;
  const auto slot = d.byFolded.try_emplace(foldCase(name)).first;
  std::vector<std::string>& names = slot->second;
  auto it = std::find(names.begin(), names.end(), name);
  if (present && it == names.end()) {
    names.push_back(name);
    ++d.entries;
    ++entries_;
  } else if (!present && it != names.end()) {
    names.erase(it);
    --d.entries;
    --entries_;
  }
  if (names.empty()) d.byFolded.erase(slot);
}

void FoldedNames::forget(const Key& key, bool removeWatch) {
  auto it = directories_.find(key);
  if (it == directories_.end()) return;
  if (removeWatch && it->second.watch >= 0) ::inotify_rm_watch(inotify_, it->second.watch);
  byWatch_.erase(it->second.watch);
  entries_ -= it->second.entries;
  recency_.erase(it->second.use);
  directories_.erase(it);
}

void FoldedNames::forgetAll() {
  while (!directories_.empty()) forget(directories_.begin()->first, true);
}

void FoldedNames::takeChanges() {
  if (inotify_ < 0 || directories_.empty()) return;
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(inotify_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Nothing more (EAGAIN), or the changes cannot be read: then nothing kept can be
      // trusted.
      if (n == 0 || errno != EAGAIN) forgetAll();
      return;
    }
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {  // changes were lost
        forgetAll();
        continue;
      }
      auto w = byWatch_.find(e->wd);
      if (w == byWatch_.end()) continue;
      Key key = w->second;
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
        forget(key, !(e->mask & IN_IGNORED));
        continue;
      }
      if (!e->len) continue;
      std::string name(e->name);  // padded with NULs
      Directory& d = directories_.at(key);
      try {
        apply(d, name, (e->mask & (IN_CREATE | IN_MOVED_TO)) != 0);
      } catch (const std::bad_alloc&) {
        forget(key, true);  // kept incomplete, it would hide a name
      }
    }
  }
}

std::string FoldedNames::list(int dir, const Key& key, off_t size, bool keep,
                              const std::string& name, ErrorCode& error) {
  // The watch comes first: a change made while the listing runs is then reported after it.
  int watch = -1;
  if (keep) {
    std::string self = "/proc/self/fd/" + std::to_string(dir);
    watch = ::inotify_add_watch(inotify_, self.c_str(), kWatched);
    // A directory that is watched already is another name of one that is kept.
    if (watch >= 0 && byWatch_.count(watch)) watch = -1;
  }
  Directory fresh;
  bool building = watch >= 0;
  if (building) {
    try {
      // Room for as many names as the directory's size suggests (file systems spend some 24
      // to 40 bytes on an entry), so that the table is not grown step by step.
      fresh.byFolded.reserve(std::min<size_t>(static_cast<size_t>(size) / 32, maxEntries_));
    } catch (const std::bad_alloc&) {
    }
  }
  std::string found;
  const std::string wanted = building ? foldCase(name) : std::string();
  size_t listed = 0;
  auto each = [&](std::string_view entry) {
    ++listed;
    if (!building) {
      if (sameIgnoringCase(entry, name) && (found.empty() || entry < found)) found = entry;
      return;
    }
    std::string entryFolded = foldCase(entry);
    if (entryFolded == wanted && (found.empty() || entry < found)) found = entry;
    try {
      fresh.byFolded[std::move(entryFolded)].emplace_back(entry);
      ++fresh.entries;
    } catch (const std::bad_alloc&) {
      building = false;  // not kept, but the listing goes on
      fresh.byFolded.clear();
    }
    if (fresh.entries > maxEntries_) {  // too large to keep: the rest is only looked through
      building = false;
      fresh.byFolded.clear();
    }
  };
  // A descriptor open for reading is listed as it is; one that only locates the directory
  // (O_PATH) is opened for reading first.
  int err = listEntries(dir, each);
  if (err == EBADF) {
    int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    err = listing < 0 ? errno : listEntries(listing, each);
    if (listing >= 0) ::close(listing);
    // A directory that may be searched but not listed only has no other spelling to offer.
    if (listing < 0 && err == EACCES) {
      if (watch >= 0) ::inotify_rm_watch(inotify_, watch);
      error = kNoSuchFile;
      return {};
    }
  }
  if (err != 0) {  // the listing broke off: what it did not show may be there
    error = errorCodeFromErrno(err);
    if (error == kUnknownError) error = kInputOutputError;
    if (watch >= 0) ::inotify_rm_watch(inotify_, watch);
    return {};
  }
  error = found.empty() ? kNoSuchFile : kNoError;
  // A directory too large to keep is only looked through from now on, until a listing finds
  // it small enough again.
  if (listed > maxEntries_) {
    if (!tooLarge_.count(key)) {
      if (tooLarge_.size() >= maxDirectories_) tooLarge_.erase(tooLarge_.begin());
      try {
        tooLarge_.insert(key);
      } catch (const std::bad_alloc&) {
      }
    }
  } else {
    tooLarge_.erase(key);
  }
  if (watch < 0) return found;
  if (!building || fresh.entries < minEntries_ || fresh.entries > maxEntries_) {
    ::inotify_rm_watch(inotify_, watch);
    return found;
  }
  // Room for it: the least recently used go.
  while (!recency_.empty() &&
         (directories_.size() >= maxDirectories_ || entries_ + fresh.entries > maxEntries_))
    forget(recency_.back(), true);
  try {
    recency_.push_front(key);
  } catch (const std::bad_alloc&) {
    ::inotify_rm_watch(inotify_, watch);
    return found;
  }
  fresh.watch = watch;
  fresh.use = recency_.begin();
  size_t count = fresh.entries;
  try {
    byWatch_[watch] = key;
    directories_.emplace(key, std::move(fresh));
  } catch (const std::bad_alloc&) {
    byWatch_.erase(watch);
    directories_.erase(key);
    recency_.pop_front();
    ::inotify_rm_watch(inotify_, watch);
    return found;
  }
  entries_ += count;
  return found;
}

std::string FoldedNames::find(int dir, const std::string& name, ErrorCode& error) {
  takeChanges();
  struct stat st;
  if (::fstat(dir, &st) != 0) {
    error = errorCodeFromErrno(errno);
    if (error == kUnknownError) error = kPermissionDenied;
    return {};
  }
  Key key{st.st_dev, st.st_ino};
  auto it = directories_.find(key);
  if (it != directories_.end()) {
    recency_.splice(recency_.begin(), recency_, it->second.use);
    auto names = it->second.byFolded.find(foldCase(name));
    if (names == it->second.byFolded.end()) {
      error = kNoSuchFile;
      return {};
    }
    error = kNoError;
    return first(names->second);
  }
  // A directory whose size says it is small is only listed: no watch is set up and taken
  // down again for it.
  bool keep =
      inotify_ >= 0 && st.st_size >= minSize_ && !tooLarge_.count(key) && reportsEveryChange(dir);
  return list(dir, key, st.st_size, keep, name, error);
}

}  // namespace vx
