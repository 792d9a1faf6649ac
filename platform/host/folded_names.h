#pragma once
// The case-blind lookup of a name in a directory: the entry that a DOS name names when it
// does not exist as spelled. A large directory's entries are kept by their case-folded names
// after its first listing, and kept up to date with every change the kernel reports for it
// (inotify: an entry made, removed or renamed, by this server or by any other process), so
// that a lookup costs a hash probe instead of a listing. A change is reported before the call
// that made it returns, so a lookup after it sees it whatever the file system's timestamps'
// granularity. Directories on file systems that may change without telling this kernel
// (network and user-space file systems), directories that cannot be watched, and small
// directories are listed each time, as is everything when the kernel's queue of changes ran
// over.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host/error_code.h"

namespace vx {

class FoldedNames {
 public:
  // Directories of at least `minEntries` entries are kept, at most `maxDirectories` of them
  // and `maxEntries` entries in all (the least recently used go first). Only those whose size
  // (st_size) is at least `minSize` are considered: one block holds too few names to be
  // worth keeping. A name kept costs some 135 bytes.
  explicit FoldedNames(size_t minEntries = 256, off_t minSize = 4097, size_t maxDirectories = 32,
                       size_t maxEntries = 1'000'000);
  ~FoldedNames();
  FoldedNames(const FoldedNames&) = delete;
  FoldedNames& operator=(const FoldedNames&) = delete;

  // The entry of the directory open on `dir` (any descriptor of it, O_PATH will do) whose
  // name equals `name` but for the case of ASCII letters; the first in byte order when
  // several do. Empty when none, with `error` 2; another error when the directory could not
  // be read (the name may then well exist).
  std::string find(int dir, const std::string& name, ErrorCode& error);

  // How many directories are kept (for tests and benchmarks).
  size_t kept() const { return directories_.size(); }

 private:
  using Key = std::pair<dev_t, ino_t>;
  struct Directory {
    int watch = -1;
    // Case-folded name -> the entries that fold to it.
    std::unordered_map<std::string, std::vector<std::string>> byFolded;
    size_t entries = 0;
    std::list<Key>::iterator use;  // place in the recency list
  };

  // Applies the changes reported since the last call.
  void takeChanges();
  void apply(Directory& d, const std::string& name, bool present);
  void forget(const Key& key, bool removeWatch);
  void forgetAll();
  // Lists the directory; keeps it when it is worth keeping.
  std::string list(int dir, const Key& key, off_t size, bool keep, const std::string& name,
                   ErrorCode& error);

  int inotify_ = -1;
  size_t minEntries_;
  off_t minSize_;
  size_t maxDirectories_, maxEntries_;
  size_t entries_ = 0;
  std::map<Key, Directory> directories_;
  std::unordered_map<int, Key> byWatch_;
  std::list<Key> recency_;  // most recently used first
  // Directories whose last listing held more than maxEntries entries: they are looked through
  // without building a table that would be thrown away (at most maxDirectories of them).
  std::set<Key> tooLarge_;
};

// The case-folded form of a name: ASCII letters in lower case, every other byte as it is.
std::string foldCase(std::string_view name);

}  // namespace vx
