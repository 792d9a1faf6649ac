#include "core/protocol.h"

#include <string>

#include "platform/terminal/console.h"

namespace vx {

int fixedFieldBytes(int serviceClass, int function) {
  constexpr int kWord = 4;
  switch (serviceClass) {
    case service::kExe:
      switch (function) {
        case exe::kOpenFile:  // a name: its length word
        case exe::kCreateFile:
        case exe::kRunCommand:
        case exe::kDeleteFile:
        case exe::kRenameFile:
        case exe::kChangeDirectory:
        case exe::kFlushFile:  // a handle
        case exe::kCloseFile:
        case exe::kGetDirectory:  // the most to answer
          return kWord;
        case exe::kReadLine:  // a handle, a count or the most to answer
        case exe::kReadFile:
        case exe::kWriteFile:
        case exe::kWriteLine:
        case exe::kFileName:
        case exe::kErrorText:  // a code, the most to answer
          return 2 * kWord;
        case exe::kResizeFile:  // a handle, two words of the size
          return 3 * kWord;
        case exe::kRepositionFile:  // a handle, the origin, two words of the offset
          return 4 * kWord;
        default:
          return 0;
      }
    case service::kTerm:
      switch (function) {
        case term::kSkipByte:
          return 1;
        case term::kBlockOutput:  // the count
        case term::kGetPaletteEntry:
        case term::kCursorShape:
          return kWord;
        case term::kSetCursorPosition:
          return 2 * kWord;
        case term::kSetAttributes:
        case term::kColourLookup:
          return 3 * kWord;
        case term::kSetPaletteEntry:
          return 4 * kWord;
        default:
          return 0;
      }
    case service::kUser:
      switch (function) {
        case user::kIgnoredWord:
        case user::kSetWriteMode:
        case user::kSetPaletteBlock:  // the count
        case user::kGetPaletteBlock:
          return kWord;
        case user::kPixelRun:  // y, x, the count
        case user::kSetPixel:
          return 3 * kWord;
        case user::kDrawLine:
          return 5 * kWord;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

void unknownRequestNotice(Console& console, std::string_view name, int code) {
  std::string notice = "<";
  notice += name;
  notice += ':';
  notice += std::to_string(code);
  notice += '>';
  console.write(notice);
  console.flush();
}

}  // namespace vx
