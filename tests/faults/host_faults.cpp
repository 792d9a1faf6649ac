// Host failures that a test cannot bring about with a real file system, preloaded into the
// server (LD_PRELOAD): a file whose name ends in ".nolock" cannot be locked (no locks
// available), and closing a file whose name ends in ".badclose" reports an I/O error after
// the descriptor was released, as a network file system may; ".fullclose" reports a full disk
// there, as a network file system's close does when the server's disk filled up meanwhile.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool nameEndsWith(int fd, const char* suffix) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n < 0) return false;
  path[n] = '\0';
  size_t len = static_cast<size_t>(n), suffixLen = std::strlen(suffix);
  return len >= suffixLen && std::strcmp(path + len - suffixLen, suffix) == 0;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int flock(int fd, int operation) {
  if (nameEndsWith(fd, ".nolock")) {
    errno = ENOLCK;
    return -1;
  }
  static auto real = next<int (*)(int, int)>("flock");
  return real(fd, operation);
}

extern "C" int close(int fd) {
  int fail = nameEndsWith(fd, ".badclose") ? EIO : nameEndsWith(fd, ".fullclose") ? ENOSPC : 0;
  static auto real = next<int (*)(int)>("close");
  int rc = real(fd);
  if (rc == 0 && fail) {
    errno = fail;
    return -1;
  }
  return rc;
}
