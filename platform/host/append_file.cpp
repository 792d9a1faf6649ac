#include "platform/host/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/owned_handle.h"

namespace vx {

namespace {

// Each write goes to the file at once: whatever ends the server afterwards, the bytes are
// in the file.
class DescriptorAppendFile : public AppendFile {
 public:
  explicit DescriptorAppendFile(ScopedFd fd) : fd_(std::move(fd)) {}
  void write(const void* data, size_t n) override {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
      ssize_t w = ::write(fd_.get(), p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

 private:
  ScopedFd fd_;
};

}  // namespace

std::unique_ptr<AppendFile> openAppendFile(
    const std::function<ScopedFd(int flags, mode_t mode)>& open) {
  // Close-on-exec: commands do not inherit it.
  ScopedFd fd = open(O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
  if (!fd.valid()) return nullptr;
  return std::make_unique<DescriptorAppendFile>(std::move(fd));
}

std::unique_ptr<AppendFile> openAppendFile(const std::string& name) {
  return openAppendFile(
      [&name](int flags, mode_t mode) { return ScopedFd(::open(name.c_str(), flags, mode)); });
}

}  // namespace vx
