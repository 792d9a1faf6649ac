#include "platform/host/trace_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system/exit.h"
#include "platform/system/owned_handle.h"

namespace vx {

namespace {

class TraceFile : public AppendFile {
 public:
  // Standard error is written, not owned.
  TraceFile(ScopedFd owned, int fd) : owned_(std::move(owned)), fd_(fd) {}
  void write(const void* data, size_t n) override {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Standard error made non-blocking by someone who shares it: wait until it takes
        // more, for a while.
        pollfd pfd{fd_, POLLOUT, 0};
        if (::poll(&pfd, 1, 1000) > 0) continue;
        return;
      }
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

 private:
  ScopedFd owned_;
  int fd_;
};

}  // namespace

std::unique_ptr<AppendFile> openTraceFile(const std::string& path) {
  if (path == "-") return std::make_unique<TraceFile>(ScopedFd(), STDERR_FILENO);
  // Close-on-exec: the board's commands do not inherit it.
  ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd.valid())
    throw HostError("bad VORLIX_TRACE value '" + path + "': " + std::strerror(errno));
  const int raw = fd.get();
  return std::make_unique<TraceFile>(std::move(fd), raw);
}

}  // namespace vx
