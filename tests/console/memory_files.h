#pragma once
// Files in memory, for the log file: what an opener hands out and what was written to them.

#include <map>
#include <memory>
#include <string>

#include "console/log_file.h"
#include "platform/host/append_file.h"

namespace vx::test {

class MemoryFiles {
 public:
  std::map<std::string, std::string> files;  // name -> contents written so far
  bool refuse = false;                       // opening fails
  int opens = 0;

  LogFile::Opener opener() {
    return [this](const std::string& name) -> std::unique_ptr<AppendFile> {
      if (refuse) return nullptr;
      ++opens;
      return std::make_unique<File>(files[name]);
    };
  }

 private:
  class File : public AppendFile {
   public:
    explicit File(std::string& contents) : contents_(contents) {}
    void write(const void* data, size_t n) override {
      contents_.append(static_cast<const char*>(data), n);
    }

   private:
    std::string& contents_;
  };
};

}  // namespace vx::test
