#include "services/exe_services.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/link.h"
#include "core/messages.h"
#include "core/protocol.h"
#include "core/video_probe.h"
#include "platform/host/error_code.h"
#include "platform/host/host_files.h"
#include "platform/host/process_runner.h"
#include "platform/system/clock.h"
#include "platform/terminal/console.h"
#include "services/file_lookup.h"
#include "services/standard_streams.h"

namespace vx {

namespace {

constexpr int kNameBuffer = 128;
constexpr int kLineBuffer = 300;
constexpr int kDataBuffer = 2000;
// The longest command the command runner takes: the command tail holds the switch
// character, "c ", the command and a CR behind a count byte.
constexpr size_t kLongestCommand = 123;

bool fitsWord(long v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

ExeServices::ExeServices(Link& link, Console& console, Messages& messages, EventWait& wait,
                         Clock& clock, HostFiles& files, FileLookup& lookup, ProcessRunner& runner,
                         VideoState& video)
    : link_(link),
      console_(console),
      messages_(messages),
      clock_(clock),
      files_(files),
      lookup_(lookup),
      runner_(runner),
      video_(video),
      stdin_(makeStandardInput(console, wait)),
      stdout_(makeStandardOutput(console)) {}

ExeServices::~ExeServices() {
  try {
    table_.closeAll([this](const std::string& name, ErrorCode error) {
      const char* text = errorText(error);
      messages_.warning("cannot close %s: %s", name.empty() ? "a file" : shownText(name).c_str(),
                        text ? text : cformat("error %d", static_cast<int>(error)).c_str());
    });
  } catch (...) {  // a console that has gone cannot be told
  }
}

void ExeServices::serve() {
  int code = link_.functionRead(service::kExe);
  switch (code) {
    case exe::kOpenFile:  // open an existing file, found along the search path
      return openFile(false);
    case exe::kCreateFile:  // create a file, or empty an existing one
      return openFile(true);
    case exe::kRunCommand:  // run a command through the command interpreter
      return runCommand();
    case exe::kRunShell:  // run an interactive command shell
      return runShell();
    case exe::kDeleteFile:  // delete a file by name
      return deleteFile();
    case exe::kResizeFile:  // cut or extend an open file to a size
      return resizeFile();
    case exe::kFlushFile:  // write out an open file's buffer
      return flushFile();
    case exe::kCloseFile:  // close a handle and free its slot
      return closeFile();
    case exe::kReadLine:  // read one line of text from a handle
      return readLine();
    case exe::kGetTime:  // seconds, minutes, hours
      return getTime(true, false);
    case exe::kGetDate:  // day, month, year
      return getTime(false, true);
    case exe::kGetTimeAndDate:  // seconds, minutes, hours, day, month, year
      return getTime(true, true);
    case exe::kRenameFile:  // rename a file
      return renameFile();
    case exe::kRepositionFile:  // move a handle's position, answer the new one
      return repositionFile();
    case exe::kReadFile:  // read up to a count of bytes from a handle
      return readFile();
    case exe::kWriteFile:  // write counted bytes to a handle
      return writeFile(false);
    case exe::kWriteLine:  // write counted bytes and a line end to a handle
      return writeFile(true);
    case exe::kFixedAnswer:  // answer the constant 67
      return link_.wordWrite(67);
    case exe::kStandardHandles:  // answer the handles of standard input and output
      return standardHandles();
    case exe::kChangeDirectory:  // change the current drive or directory
      return changeDirectory();
    case exe::kGetDirectory:  // answer the current drive and directory
      return getDirectory();
    case exe::kErrorText:  // answer the text of an error code
      return errorTextRequest();
    case exe::kFileName:  // answer the name a handle was opened with
      return fileName();
    default:
      return unknown(code);
  }
}

void ExeServices::unknown(int code) { unknownRequestNotice(console_, "EXE", code); }

Stream* ExeServices::check(int32_t handle, int& slot) {
  slot = -1;
  if (handle == 0) return stdin_.get();
  if (handle == 1) return stdout_.get();
  slot = table_.slotOf(handle);
  return slot >= 0 ? table_.stream(slot) : nullptr;
}

Stream* ExeServices::readHandle(int& slot) {
  Stream* s = check(link_.wordRead(), slot);
  // Reading standard input may wait for a key: everything sent so far goes out first.
  if (s == stdin_.get()) link_.flush();
  return s;
}

// ---- file functions ----

void ExeServices::openFile(bool create) {
  int slot = table_.freeSlot();
  if (slot < 0) lastError_ = kNoSpaceInFileTable;
  std::string name;
  if (!kept(link_.stringRead(name, kNameBuffer))) slot = -1;
  int32_t access = link_.wordRead();
  std::unique_ptr<Stream> stream;
  // A request cut short by a timeout is not acted on: nothing is opened or created.
  if (slot >= 0 && !link_.abort) {
    if (const ModeRow* row = accessModeLookup(create, access)) {
      stream = kept(create ? lookup_.openStream(name, row->index)
                           : lookup_.findAndOpen(name, row->index, kSearchAll));
    } else {
      lastError_ = kInvalidAccessCode;
    }
  }
  if (stream) {
    link_.wordWrite(table_.put(slot, std::move(stream), name));
    link_.wordWrite(0);
  } else {
    link_.wordWrite(0);
    link_.wordWrite(lastError_);
  }
}

void ExeServices::closeFile() {
  int32_t handle = link_.wordRead();
  int slot = -1;
  Stream* s = check(handle, slot);
  ErrorCode error = kNoError;
  if (handle == 0) {
    error = kCannotCloseStdin;
  } else if (handle == 1) {
    error = kCannotCloseStdout;
  } else if (!s) {
    error = kIllegalFileDescriptor;
  } else if (!link_.abort) {
    if (!kept(s->close())) error = lastError_;
    // The file is released also when closing it failed: its handle names nothing now.
    table_.empty(slot);
  }
  link_.wordWrite(error);
}

void ExeServices::flushFile() {
  int slot;
  Stream* s = readHandle(slot);
  ErrorCode error = kNoError;
  if (!s)
    error = kIllegalFileDescriptor;
  else if (!kept(s->flush()))
    error = lastError_;
  link_.wordWrite(error);
}

void ExeServices::readFile() {
  int slot;
  Stream* s = readHandle(slot);
  int32_t count = link_.wordRead();
  uint8_t data[kDataBuffer];
  size_t n = 0;
  ErrorCode error = kNoError;
  if (!s) {
    error = kIllegalFileDescriptor;
  } else if (!link_.abort) {
    size_t want = count <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(count), kDataBuffer);
    n = kept(s->read(data, want));
    if (n == 0 && s->error()) error = lastError_;
  }
  link_.wordWrite(static_cast<int32_t>(n));
  link_.blockWrite(data, static_cast<int>(n));
  link_.wordWrite(error);
}

void ExeServices::writeFile(bool line) {
  int slot;
  Stream* s = readHandle(slot);
  int32_t count = link_.wordRead();
  ErrorCode error = s ? kNoError : kIllegalFileDescriptor;
  int32_t written = 0;
  // Every byte is taken off the link, also when there is no file to write it to; the bytes
  // come in blocks, and a byte that the file refuses is not offered again.
  uint8_t data[16384];
  if (s && count > 0) s->gather(static_cast<size_t>(count));  // one write of it, if it fits
  for (int32_t left = count; left > 0 && !link_.abort;) {
    size_t got = link_.blockRead(data, std::min<size_t>(static_cast<size_t>(left), sizeof data));
    left -= static_cast<int32_t>(got);
    for (size_t at = 0; s && at < got; ++at) {
      size_t w = kept(s->write(data + at, got - at));
      written += static_cast<int32_t>(w);
      at += w;
      if (at == got) break;
    }
  }
  // The bytes reach the file before the reply: what the board is told is written, is, and
  // stays written whatever ends the server afterwards.
  bool delivered = !s || kept(s->flush());
  if (s && count < 0)
    error = kInvalidArgument;
  else if (s && (written != count || !delivered))
    error = lastError_;
  // The line end is written with the bytes, but its failure alone is not reported.
  if (line && s && kept(s->putByte('\n'))) kept(s->flush());
  link_.wordWrite(error);
}

void ExeServices::readLine() {
  int slot;
  Stream* s = readHandle(slot);
  int maximum = link_.word16Read();
  int limit = std::min(maximum, kLineBuffer - 1);
  std::string text;
  int32_t flag = -1;
  ErrorCode error = kNoError;
  if (!s) {
    error = kIllegalFileDescriptor;
  } else if (!link_.abort) {
    bool ok = kept(s->readLine(text, limit));
    if (!ok && s->eof())
      flag = 0;
    else if (!ok && s->error())
      error = lastError_;
  }
  size_t lf = text.find('\n');
  if (lf != std::string::npos) text.resize(lf);
  link_.stringWrite(text);
  link_.wordWrite(flag);
  link_.wordWrite(error);
}

void ExeServices::repositionFile() {
  int slot;
  Stream* s = readHandle(slot);
  int origin = link_.word16Read();
  link_.wordRead();
  int32_t offset = link_.wordRead();
  ErrorCode error = kNoError;
  long position = 0;
  if (!s) {
    error = kIllegalFileDescriptor;
  } else {
    long before = kept(s->tell());
    bool moved = true;
    if (link_.abort) {
      // cut short: no move
    } else if (origin == -1) {
      moved = kept(s->seek(offset, SEEK_SET));
    } else if (origin == 0) {
      moved = offset == 0 || kept(s->seek(offset, SEEK_CUR));
    } else if (origin == 1) {
      moved = kept(s->seek(offset, SEEK_END));
    } else {
      // An origin that names no place: no move, and the board is told so.
      lastError_ = kInvalidArgument;
      moved = false;
    }
    position = kept(s->tell());
    // A position past what the reply's word holds (a file beyond 2 GiB) is no place the board
    // can be told: the move is undone and reported as failed.
    if (moved && !fitsWord(position)) {
      if (before >= 0 && kept(s->seek(before, SEEK_SET))) position = before;
      lastError_ = kResultTooLarge;
      moved = false;
    }
    if (!moved) error = lastError_;
    if (!fitsWord(position)) position = -1;
  }
  link_.wordWrite(static_cast<int32_t>(position));
  link_.wordWrite(0);
  link_.wordWrite(error);
}

void ExeServices::resizeFile() {
  int slot;
  Stream* s = readHandle(slot);
  link_.wordRead();
  int32_t size = link_.wordRead();
  ErrorCode error = kNoError;
  if (!s)
    error = kIllegalFileDescriptor;
  else if (!link_.abort && !kept(s->resize(size)))  // a size cut short must not cut the file
    error = lastError_;
  link_.wordWrite(error);
}

void ExeServices::fileName() {
  int slot;
  Stream* s = readHandle(slot);
  unsigned maximum = link_.uword16Read();
  std::string name = "Unknown file";
  ErrorCode error = kNoError;
  if (s && slot >= 0 && table_.name(slot)) name = *table_.name(slot);
  textReply(name, maximum, error);
}

void ExeServices::standardHandles() {
  link_.wordWrite(0);
  link_.wordWrite(1);
}

// ---- DOS functions ----

void ExeServices::runCommand() {
  std::string command;
  int32_t result;
  if (!kept(link_.stringRead(command, kNameBuffer))) {
    result = lastError_;
  } else if (link_.abort || command.size() > kLongestCommand) {
    result = -1;  // cut short, or too long for the command runner: nothing is run
  } else {
    link_.flush();
    console_.suspend();
    result = runner_.runCommand(command);
    console_.resume();
  }
  link_.wordWrite(result);
  videoModeProbe(console_, video_);
}

void ExeServices::runShell() {
  link_.flush();
  console_.suspend();
  int32_t result = runner_.runShell();
  console_.resume();
  link_.wordWrite(result);
  videoModeProbe(console_, video_);
}

void ExeServices::deleteFile() {
  std::string name;
  ErrorCode error = kNoError;
  if (!kept(link_.stringRead(name, kNameBuffer)))
    error = lastError_;
  else if (!link_.abort && (error = files_.remove(name)) != 0)
    lastError_ = error;
  link_.wordWrite(error);
}

void ExeServices::renameFile() {
  std::string from, to;
  ErrorCode error = kNoError;
  if (!kept(link_.stringRead(from, kNameBuffer))) error = lastError_;
  if (!kept(link_.stringRead(to, kNameBuffer))) error = lastError_;
  if (error == 0 && !link_.abort && (error = files_.rename(from, to)) != 0) lastError_ = error;
  link_.wordWrite(error);
}

void ExeServices::getTime(bool time, bool date) {
  LocalTime t = clock_.localTime();
  if (time) {
    link_.wordWrite(t.second);
    link_.wordWrite(t.minute);
    link_.wordWrite(t.hour);
  }
  if (date) {
    link_.wordWrite(t.day);
    link_.wordWrite(t.month + 1);
    link_.wordWrite(t.year + 1900);
  }
}

void ExeServices::changeDirectory() {
  std::string path;
  ErrorCode error = kNoError;
  if (!kept(link_.stringRead(path, kNameBuffer))) {
    error = kIllegalFileDescriptor;
  } else if (!link_.abort) {
    if (const int drive = driveIn(path); drive >= 0 && path.size() == 2) {
      files_.selectDrive(drive);
      if (files_.currentDrive() != drive) error = kNoSuchDevice;
    } else {
      error = files_.changeDirectory(path);
    }
    if (error != 0) lastError_ = error;
  }
  link_.wordWrite(error);
}

void ExeServices::getDirectory() {
  unsigned maximum = link_.uword16Read();
  std::string below;
  ErrorCode error = files_.currentDirectory(below);
  std::string text;
  if (error == 0) {
    text = static_cast<char>('A' + files_.currentDrive());
    text += ":\\";
    text += below;
  } else {
    lastError_ = error;
  }
  textReply(text, maximum, error);
}

void ExeServices::errorTextRequest() {
  int code = link_.word16Read();
  unsigned maximum = link_.uword16Read();
  const char* known = errorText(code);
  std::string text = known ? known : "";
  textReply(text, maximum, known ? kNoError : kUnknownError);
}

// A text for a buffer of the board's that holds `maximum` characters: one longer than that
// comes back empty with "buffer too small", as does every text whose request failed.
void ExeServices::textReply(std::string text, unsigned maximum, ErrorCode error) {
  if (error == 0 && text.size() > maximum) error = kBufferTooSmall;
  if (error != 0) text.clear();
  link_.stringWrite(text);
  link_.wordWrite(error);
}

}  // namespace vx
