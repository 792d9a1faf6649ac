#include "console/log_file.h"

#include <string>

#include "core/messages.h"
#include "platform/host/append_file.h"
#include "platform/terminal/console.h"

namespace vx {

LogFile::LogFile(Console& console, Opener opener) : console_(console), opener_(std::move(opener)) {}

LogFile::~LogFile() = default;

void LogFile::notice(const char* text) {
  console_.write(text);
  console_.flush();
}

void LogFile::open(int reportFlag) {
  if (file_) {
    if (reportFlag) notice("<log already open>");
    return;
  }
  file_ = opener_(cformat("%s.log", "vorlix"));
  if (reportFlag) notice(file_ ? "<log open>" : "<log open failed>");
}

void LogFile::close(int reportFlag) {
  if (!file_) {
    if (reportFlag) notice("<log not open>");
    return;
  }
  file_.reset();
  if (reportFlag) notice("<log closed>");
}

void LogFile::write(const uint8_t* data, size_t n) {
  if (!file_) return;
  // The bytes as they came: the board's line ends are its own (carriage return and line feed
  // from the Forth system), and a line feed made into two bytes would give CR CR LF.
  file_->write(data, n);
}

}  // namespace vx
