/*
 * Appends bytes through a C stdio stream that the returned object owns until its destructor closes
 * it.
 */
#include "platform/append_file.h"

#include <cstdio>

namespace vx {

namespace {

class StdioAppendFile : public AppendFile {
 public:
  explicit StdioAppendFile(std::FILE* f) : f_(f) {}
  // f_ is never null here: openAppendFile returns before constructing when fopen fails.
  ~StdioAppendFile() override { std::fclose(f_); }
  void write(const void* data, size_t n) override { std::fwrite(data, 1, n, f_); }

 private:
  std::FILE* f_;
};

}  // namespace

std::unique_ptr<AppendFile> openAppendFile(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "ae");  // close-on-exec: commands do not inherit it
  if (!f) return nullptr;
  return std::make_unique<StdioAppendFile>(f);
}

}  // namespace vx
