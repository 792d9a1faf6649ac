#pragma once
// The layout of every request: its name, the fields it reads from the board and the fields it
// sends back, in link order. The request trace shows requests along these layouts, and the
// link asks for a request's fields of fixed size together from them (fixedFieldBytes).

#include <span>
#include <string_view>

#include "core/protocol.h"

namespace vx {

// A request's layout: its name, then the fields it reads and the fields it replies, each
// "name:kind" with '_' for a space in the name. The kind says what the field holds and so its
// size: s a string (its length word, then that many bytes), d bytes that a field before counts,
// b and B a byte (shown in hexadecimal and in decimal), any other a link word: w a number,
// x a number shown in hexadecimal, h a handle, e an error code, i ignored, a an access code,
// c the access code of a create, o an origin, k a key, m a cursor shape, M a write mode, f a
// line flag, y whether a key waits.
struct RequestLayout {
  int code;
  const char* name;
  const char* request;
  const char* reply;
};

inline constexpr RequestLayout kExeLayouts[] = {
    {exe::kOpenFile, "open", "name:s access:a", "handle:h error:e"},
    {exe::kRunCommand, "run command", "command:s", "result:w"},
    {exe::kRunShell, "run shell", "", "result:w"},
    {exe::kDeleteFile, "delete file", "name:s", "error:e"},
    {exe::kResizeFile, "resize file", "handle:h -:i size:w", "error:e"},
    {exe::kFlushFile, "flush file", "handle:h", "error:e"},
    {exe::kCreateFile, "create", "name:s access:c", "handle:h error:e"},
    {exe::kCloseFile, "close", "handle:h", "error:e"},
    {exe::kReadLine, "read line", "handle:h maximum:w", "line:s flag:f error:e"},
    {exe::kGetTime, "get time", "", "seconds:w minutes:w hours:w"},
    {exe::kGetDate, "get date", "", "day:w month:w year:w"},
    {exe::kRenameFile, "rename file", "from:s to:s", "error:e"},
    {exe::kRepositionFile, "reposition file", "handle:h origin:o -:i offset:w",
     "position:w -:i error:e"},
    {exe::kReadFile, "read file", "handle:h count:w", "n:w data:d error:e"},
    {exe::kWriteFile, "write file", "handle:h count:w data:d", "error:e"},
    {exe::kFixedAnswer, "fixed answer", "", "answer:w"},
    {exe::kWriteLine, "write line", "handle:h count:w data:d", "error:e"},
    {exe::kStandardHandles, "standard handles", "", "input:h output:h"},
    {exe::kGetTimeAndDate, "get time and date", "",
     "seconds:w minutes:w hours:w day:w month:w year:w"},
    {exe::kChangeDirectory, "change directory", "path:s", "error:e"},
    {exe::kGetDirectory, "get directory", "maximum:w", "directory:s error:e"},
    {exe::kErrorText, "error text", "code:e maximum:w", "text:s error:e"},
    {exe::kFileName, "file name", "handle:h maximum:w", "name:s error:e"},
};

inline constexpr RequestLayout kTermLayouts[] = {
    {term::kReadKey, "read key", "", "key:k"},
    {term::kSetCursorPosition, "set cursor position", "row:w column:w", ""},
    {term::kGetCursorPosition, "get cursor position", "", "column:w row:w"},
    {term::kSetAttributes, "set attributes", "flags:x background:w foreground:w", ""},
    {term::kGetColumns, "get columns", "", "columns:w"},
    {term::kGetRows, "get rows", "", "rows:w"},
    {term::kGetCells, "get cells", "", "cells:w"},
    {term::kAnswerZero7, "no action 7", "", "answer:w"},
    {term::kAnswerZero8, "no action 8", "", "answer:w"},
    {term::kNoAction9, "no action 9", "", ""},
    {term::kNoAction10, "no action 10", "", ""},
    {term::kNoAction11, "no action 11", "", ""},
    {term::kNoAction12, "no action 12", "", ""},
    {term::kClearToEndOfScreen, "clear to end of screen", "", ""},
    {term::kClearToEndOfLine, "clear to end of line", "", ""},
    {term::kNoAction15, "no action 15", "", ""},
    {term::kNoAction16, "no action 16", "", ""},
    {term::kKeyAvailable, "key available", "", "answer:y"},
    {term::kScreenKind, "screen kind", "", "kind:x"},
    {term::kSkipByte, "skip byte", "byte:b", ""},
    {term::kAnswerOne, "no action 20", "", "answer:w"},
    {term::kBlockOutput, "block output", "count:w data:d", ""},
    {term::kOpenLogQuietly, "open log quietly", "", ""},
    {term::kCloseLogQuietly, "close log quietly", "", ""},
    {term::kSetPaletteEntry, "set palette entry", "colour:w blue:w green:w red:w", ""},
    {term::kGetPaletteEntry, "get palette entry", "colour:w", "blue:w green:w red:w"},
    {term::kColourLookup, "colour lookup", "red:w green:w blue:w", "colour:w"},
    {term::kCursorShape, "cursor shape", "mode:m", ""},
};

inline constexpr RequestLayout kUserLayouts[] = {
    {user::kPixelRun, "pixel run", "y:w x:w n:w colours:d", ""},
    {user::kInitialiseGraphics, "initialise graphics", "", "maximum_x:w maximum_y:w colours:w"},
    {user::kInitialiseGraphics2, "initialise graphics", "", "maximum_x:w maximum_y:w colours:w"},
    {user::kInitialiseGraphics3, "initialise graphics", "", "maximum_x:w maximum_y:w colours:w"},
    {user::kNoAction, "no action", "", ""},
    {user::kCloseGraphics, "close graphics", "", ""},
    {user::kSetPixel, "set pixel", "colour:w y:w x:w", ""},
    {user::kDrawLine, "draw line", "colour:w y2:w x2:w y1:w x1:w", ""},
    {user::kIgnoredWord, "ignored word", "word:w", ""},
    {user::kSetWriteMode, "set write mode", "mode:M", ""},
    {user::kSetPaletteBlock, "set palette block", "n:w data:d", ""},
    {user::kGetPaletteBlock, "get palette block", "n:w", "data:d"},
};

// The classes without a function code.
inline constexpr RequestLayout kStopLayout = {service::kStopServer, "stop server", "exit_code:B",
                                              ""};
inline constexpr RequestLayout kForthCommandLayout = {service::kForthCommand, "forth command",
                                                      "n:w data:d", ""};
inline constexpr RequestLayout kTransparentDataLayout = {service::kTransparentData,
                                                         "transparent data", "n:w data:d", ""};

// A class whose requests begin with a function code: its name and its functions' layouts.
struct CodedClass {
  int serviceClass;
  const char* name;
  std::span<const RequestLayout> functions;

  constexpr const RequestLayout* find(int code) const {
    for (const RequestLayout& l : functions)
      if (l.code == code) return &l;
    return nullptr;
  }
};

inline constexpr CodedClass kCodedClasses[] = {
    {service::kExe, "EXE", kExeLayouts},
    {service::kTerm, "TERM", kTermLayouts},
    {service::kUser, "USER", kUserLayouts},
};

// The class of `serviceClass` when its requests begin with a function code, else nullptr.
constexpr const CodedClass* codedClass(int serviceClass) {
  for (const CodedClass& c : kCodedClasses)
    if (c.serviceClass == serviceClass) return &c;
  return nullptr;
}

// The bytes of a request's fields of fixed size: those before its first field of variable
// size, with a string's length word.
constexpr int fixedBytes(std::string_view request) {
  int n = 0;
  while (!request.empty()) {
    const size_t end = request.find(' ');
    const std::string_view field = request.substr(0, end);
    const char kind = field.back();
    if (kind == 'd') break;
    n += kind == 'b' || kind == 'B' ? 1 : 4;
    if (kind == 's') break;
    request = end == std::string_view::npos ? std::string_view() : request.substr(end + 1);
  }
  return n;
}

}  // namespace vx
