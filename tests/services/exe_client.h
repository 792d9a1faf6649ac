/*
 * Turns calls into requests on a ServerProcess link: a call names the service and function, sends
 * the fields in wire order, then reads the reply's fields in the order they arrive. The client
 * keeps no state of its own beyond the reference to the process, so tests can mix its calls with
 * raw sends on the same link. A reply must be read to its last word, or the leftovers are taken as
 * the start of the next one. Error codes come back as plain values for the test to compare;
 * nothing here throws or asserts on them.
 */
#pragma once
// The board's side of the EXE requests, one call per request, over a running server.

#include <string>
#include <string_view>
#include <utility>

#include "core/protocol.h"
#include "support/server_process.h"

namespace vx::test {

struct Opened {
  int32_t handle, error;
};
struct ReadReply {
  std::string data;
  int32_t error;
};
// A line and the end of the data can both have empty text; the flag tells them apart. The tests
// expect {"", -1, 0} for an empty line and {"", 0, 0} at the end.
struct LineReply {
  std::string text;
  int32_t flag, error;
  bool operator==(const LineReply&) const = default;
};
struct PositionReply {
  int32_t position, zero, error;
  bool operator==(const PositionReply&) const = default;
};
struct TextReply {
  std::string text;
  int32_t error;
  bool operator==(const TextReply&) const = default;
};

// Lets a failed EXPECT_EQ print the fields instead of raw bytes.
inline std::ostream& operator<<(std::ostream& o, const LineReply& r) {
  return o << "{\"" << r.text << "\", " << r.flag << ", " << r.error << "}";
}
inline std::ostream& operator<<(std::ostream& o, const PositionReply& r) {
  return o << "{" << r.position << ", " << r.zero << ", " << r.error << "}";
}
inline std::ostream& operator<<(std::ostream& o, const TextReply& r) {
  return o << "{\"" << r.text << "\", " << r.error << "}";
}

class ExeClient {
 public:
  explicit ExeClient(ServerProcess& s) : s_(s) {}

  // Open and create differ only in the function code; the name, access word and reply have the
  // same layout.
  Opened open(std::string_view name, int32_t access, bool create = false) {
    s_.request(service::kExe, create ? exe::kCreateFile : exe::kOpenFile);
    s_.sendString(name);
    s_.sendWord(access);
    // Held in a local because the handle comes before the error on the link.
    int32_t h = s_.receiveWord();
    return {h, s_.receiveWord()};
  }
  Opened create(std::string_view name, int32_t access) { return open(name, access, true); }
  int32_t close(int32_t h) { return handleOnly(exe::kCloseFile, h); }
  int32_t flush(int32_t h) { return handleOnly(exe::kFlushFile, h); }
  ReadReply read(int32_t h, int32_t count) {
    s_.request(service::kExe, exe::kReadFile);
    s_.sendWord(h);
    s_.sendWord(count);
    int32_t n = s_.receiveWord();
    // A zero or negative count means no data bytes follow, but the error word still does and is
    // read below.
    auto b = s_.receive(n > 0 ? static_cast<size_t>(n) : 0);
    std::string data(b.begin(), b.end());
    return {data, s_.receiveWord()};
  }
  int32_t write(int32_t h, std::string_view data, bool line = false) {
    s_.request(service::kExe, line ? exe::kWriteLine : exe::kWriteFile);
    s_.sendWord(h);
    // The length goes ahead of the raw bytes, so "a\nb" is sent as 3 and then three bytes.
    s_.sendWord(static_cast<int32_t>(data.size()));
    s_.send(bytes(data));
    return s_.receiveWord();
  }
  int32_t writeLine(int32_t h, std::string_view data) { return write(h, data, true); }
  LineReply readLine(int32_t h, int32_t maximum) {
    s_.request(service::kExe, exe::kReadLine);
    s_.sendWord(h);
    s_.sendWord(maximum);
    std::string text = s_.receiveString();
    int32_t flag = s_.receiveWord();
    return {text, flag, s_.receiveWord()};
  }
  // Origin -1 counts from the start, 0 from the current position and 1 from the end: in a 10-byte
  // file at position 6, origin 0 with offset -3 gives 3.
  PositionReply reposition(int32_t h, int32_t origin, int32_t offset) {
    s_.request(service::kExe, exe::kRepositionFile);
    s_.sendWord(h);
    s_.sendWord(origin);
    // The offset takes two words, the first of them zero here even when the offset is negative.
    s_.sendWord(0);
    s_.sendWord(offset);
    int32_t p = s_.receiveWord();
    int32_t z = s_.receiveWord();
    return {p, z, s_.receiveWord()};
  }
  int32_t resize(int32_t h, int32_t size) {
    s_.request(service::kExe, exe::kResizeFile);
    s_.sendWord(h);
    s_.sendWord(0);
    s_.sendWord(size);
    return s_.receiveWord();
  }
  TextReply fileName(int32_t h, int32_t maximum) {
    s_.request(service::kExe, exe::kFileName);
    s_.sendWord(h);
    s_.sendWord(maximum);
    std::string t = s_.receiveString();
    return {t, s_.receiveWord()};
  }
  std::pair<int32_t, int32_t> standardHandles() {
    s_.request(service::kExe, exe::kStandardHandles);
    int32_t a = s_.receiveWord();
    return {a, s_.receiveWord()};
  }
  int32_t runCommand(std::string_view command, int timeoutMs = 10000) {
    s_.request(service::kExe, exe::kRunCommand);
    s_.sendString(command);
    // The timeout covers the wait for the reply word, so a slow command needs a larger one.
    return s_.receiveWord(timeoutMs);
  }
  int32_t runShell(int timeoutMs = 10000) {
    s_.request(service::kExe, exe::kRunShell);
    return s_.receiveWord(timeoutMs);
  }
  int32_t remove(std::string_view name) {
    s_.request(service::kExe, exe::kDeleteFile);
    s_.sendString(name);
    return s_.receiveWord();
  }
  int32_t rename(std::string_view from, std::string_view to) {
    s_.request(service::kExe, exe::kRenameFile);
    s_.sendString(from);
    s_.sendString(to);
    return s_.receiveWord();
  }
  int32_t changeDirectory(std::string_view path) {
    s_.request(service::kExe, exe::kChangeDirectory);
    s_.sendString(path);
    return s_.receiveWord();
  }
  TextReply getDirectory(int32_t maximum = 127) {
    s_.request(service::kExe, exe::kGetDirectory);
    s_.sendWord(maximum);
    std::string t = s_.receiveString();
    return {t, s_.receiveWord()};
  }
  TextReply errorText(int32_t code, int32_t maximum = 127) {
    s_.request(service::kExe, exe::kErrorText);
    s_.sendWord(code);
    s_.sendWord(maximum);
    std::string t = s_.receiveString();
    return {t, s_.receiveWord()};
  }
  // The words of a reply that has no other fields.
  std::vector<int32_t> words(int function, int count) {
    // The count must match the reply's length: too small leaves words on the link for the next
    // call to misread, too large waits for words that never come.
    s_.request(service::kExe, function);
    std::vector<int32_t> w;
    for (int i = 0; i < count; ++i) w.push_back(s_.receiveWord());
    return w;
  }

 private:
  int32_t handleOnly(int function, int32_t h) {
    s_.request(service::kExe, function);
    s_.sendWord(h);
    return s_.receiveWord();
  }
  // Not owned; the process must outlive the client.
  ServerProcess& s_;
};

}  // namespace vx::test
