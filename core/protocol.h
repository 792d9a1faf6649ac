#pragma once
// The names of the link protocol: the escape byte, the service classes that follow it and the
// function codes of the EXE, TERM and USER classes. docs/protocol.md describes the framing,
// the words and strings and what each request carries and answers.
//
// The board simulator (board/) keeps its own copy of these codes on purpose and does not
// include this header. The simulator is the other end of the link in the tests that run the
// real server: with one shared table a wrong code would be wrong on both ends at once and
// every such test would still pass, while two copies written apart make a wrong code on
// either side show up as a request the other side does not understand. The board's own codec
// tests hold its bytes against the names here.

#include <string_view>

namespace vx {

class Console;

namespace service {

// The byte that starts a request; a data byte of this value travels doubled.
inline constexpr int kEscape = 0xFF;

// The byte after the escape byte.
//
// A request cut short by a link timeout: the timeout sets the link abort flag, and from then
// on every transfer of the pass stops before its next byte. Words not yet read count as 0,
// the rest of the request is left on the link (later passes read whatever of it arrives as
// ordinary traffic) and no reply is sent. The handler still runs to its end on the values it
// has, but an EXE request is not acted on: nothing is opened, created, closed, read, written,
// moved, resized, run, deleted, renamed or changed under fields it could not read whole. TERM
// and USER requests run on the values they have. The next pass starts with the flag clear.
enum Class : int {
  kStopServer = 0,       // one byte follows: the server ends with it as exit code
  kExe = 1,              // file, command, clock and directory services
  kTerm = 2,             // terminal services
  kUser = 3,             // graphics services
  kForthCommand = 4,     // a counted payload, read and dropped
  kTransparentData = 5,  // a counted payload, read and dropped
  kLiteral = 0xFF,       // the data byte 0xFF
};

}  // namespace service

// Function codes of the EXE class (the byte after the class byte).
namespace exe {
enum Function : int {
  kOpenFile = 0,
  kRunCommand = 1,
  kRunShell = 2,
  kDeleteFile = 3,
  kResizeFile = 4,
  kFlushFile = 5,
  kCreateFile = 6,
  kCloseFile = 7,
  kReadLine = 8,
  kGetTime = 9,
  kGetDate = 10,
  kRenameFile = 11,
  kRepositionFile = 12,
  kReadFile = 13,
  kWriteFile = 14,
  kFixedAnswer = 15,
  kWriteLine = 16,
  kStandardHandles = 17,
  kGetTimeAndDate = 18,
  kChangeDirectory = 19,
  kGetDirectory = 20,
  kErrorText = 25,
  kFileName = 26,
};
}  // namespace exe

// Function codes of the TERM class.
namespace term {
enum Function : int {
  kReadKey = 0,
  kSetCursorPosition = 1,
  kGetCursorPosition = 2,
  kSetAttributes = 3,
  kGetColumns = 4,
  kGetRows = 5,
  kGetCells = 6,
  kAnswerZero7 = 7,  // no action, answers 0
  kAnswerZero8 = 8,  // no action, answers 0
  kNoAction9 = 9,
  kNoAction10 = 10,
  kNoAction11 = 11,
  kNoAction12 = 12,
  kClearToEndOfScreen = 13,
  kClearToEndOfLine = 14,
  kNoAction15 = 15,
  kNoAction16 = 16,
  kKeyAvailable = 17,
  kScreenKind = 18,
  kSkipByte = 19,
  kAnswerOne = 20,  // no action, answers 1
  kBlockOutput = 21,
  kOpenLogQuietly = 22,
  kCloseLogQuietly = 23,
  kSetPaletteEntry = 24,
  kGetPaletteEntry = 25,
  kColourLookup = 26,
  kCursorShape = 29,
};
}  // namespace term

// Function codes of the USER class.
namespace user {
enum Function : int {
  kPixelRun = 0,
  kInitialiseGraphics = 1,
  kInitialiseGraphics2 = 2,  // the same as 1
  kInitialiseGraphics3 = 3,  // the same as 1
  kNoAction = 4,
  kCloseGraphics = 5,
  kSetPixel = 6,
  kDrawLine = 7,
  kIgnoredWord = 8,  // one word is read, to no effect
  kSetWriteMode = 9,
  kSetPaletteBlock = 10,
  kGetPaletteBlock = 11,
};
}  // namespace user

// The notice for a class or function code that nothing answers: "<NAME:code>" with the code
// in signed decimal, written to the screen at once and never to the log. Nothing more of the
// request is read and nothing is sent back.
void unknownRequestNotice(Console& console, std::string_view name, int code);

// How many bytes of a request's fields follow its function code at once: the fields of fixed
// size up to the first one whose length another field gives (a string's text, a payload).
// The board sends a request whole, so a link that fetches bytes by count can ask for these
// together. 0 for a function that has none, or an unknown one.
int fixedFieldBytes(int serviceClass, int function);

}  // namespace vx
