#pragma once
// The EXE service class: the file functions on the file table, the DOS functions (commands,
// delete, rename, directories, clock), the error texts, and the notice for unknown codes.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/error_code.h"
#include "services/file_table.h"

namespace vx {

class Link;
class Console;
class Messages;
class Clock;
class EventWait;
class HostFiles;
class FileLookup;
class ProcessRunner;
struct VideoState;

class ExeServices {
 public:
  ExeServices(Link& link, Console& console, Messages& messages, EventWait& wait, Clock& clock,
              HostFiles& files, FileLookup& lookup, ProcessRunner& runner, VideoState& video);
  // The files still open are written out and closed; a failure is reported as a warning.
  ~ExeServices();

  // Reads the function code and serves the request.
  void serve();

 private:
  // The stream a handle names (standard input, standard output or a slot's file), or
  // nullptr; the slot, or -1.
  Stream* check(int32_t handle, int& slot);
  Stream* readHandle(int& slot);
  // The value of a result of a stream, the file lookup or the link; its failure becomes the
  // last error code.
  template <class T>
  T kept(Result<T> result) {
    if (result.failed) lastError_ = result.error;
    return std::move(result.value);
  }
  bool kept(Status status) {
    if (status.failed) lastError_ = status.error;
    return !status.failed;
  }

  void openFile(bool create);
  void closeFile();
  void flushFile();
  void readFile();
  void writeFile(bool line);
  void readLine();
  void repositionFile();
  void resizeFile();
  void fileName();
  void standardHandles();
  void runCommand();
  void runShell();
  void deleteFile();
  void renameFile();
  void getTime(bool time, bool date);
  void changeDirectory();
  void getDirectory();
  void errorTextRequest();
  void textReply(std::string text, unsigned maximum, ErrorCode error);
  void unknown(int code);

  Link& link_;
  Console& console_;
  Messages& messages_;
  Clock& clock_;
  HostFiles& files_;
  FileLookup& lookup_;
  ProcessRunner& runner_;
  VideoState& video_;
  // The last error code: the error of the last failure of any request, which replies that fail
  // without an error of their own send back.
  ErrorCode lastError_ = kNoError;
  std::unique_ptr<Stream> stdin_, stdout_;
  FileTable table_;
};

}  // namespace vx
