#pragma once
// The log file: an optional copy of the Forth system's text output, vorlix.log in the
// current directory, appended to with the bytes as they came.

#include <functional>
#include <memory>
#include <string>

#include "core/log_sink.h"

namespace vx {

class Console;
class AppendFile;

class LogFile : public LogSink {
 public:
  // Opens a file by name for appending; none when it cannot be opened.
  using Opener = std::function<std::unique_ptr<AppendFile>(const std::string& name)>;

  LogFile(Console& console, Opener opener);
  ~LogFile() override;  // an open log is written out and closed

  // With reportFlag 1 each prints its notice; with 0 they are silent.
  void open(int reportFlag);
  void close(int reportFlag);

  bool isOpen() const override { return file_ != nullptr; }
  void write(const uint8_t* data, size_t n) override;

 private:
  void notice(const char* text);

  Console& console_;
  Opener opener_;
  std::unique_ptr<AppendFile> file_;
};

}  // namespace vx
