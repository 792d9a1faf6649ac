#pragma once
// Host handles that close themselves: a file descriptor, and the pointer handles of the C
// libraries (libtermkey, SDL) with the function that frees each; and what a helper process
// keeps of the descriptors.

#include <unistd.h>

#include <memory>

namespace vx {

// Owns one file descriptor (or none: -1) and closes it when it goes or is replaced.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~ScopedFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and takes `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A C library's handle, freed by `Free`: OwnedHandle<SDL_Window, SDL_DestroyWindow>.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* handle) const {
    Free(handle);
  }
};
template <typename T, auto Free>
using OwnedHandle = std::unique_ptr<T, FreeWith<Free>>;

// In a helper process that the server forks: makes `fd` its descriptor 0 and closes every
// other, so that nothing of the server's stays open in it. False when `fd` could not be
// moved (nothing is closed then).
inline bool keepOnlyAsInput(int fd) {
  if (::dup2(fd, 0) != 0) return false;
  if (::close_range(1, ~0U, 0) != 0)
    for (int other = 1; other < 1024; ++other) ::close(other);
  return true;
}

}  // namespace vx
