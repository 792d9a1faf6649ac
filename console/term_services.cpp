#include "console/term_services.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/key_queue.h"
#include "console/keyboard.h"
#include "console/log_file.h"
#include "console/pending_input.h"
#include "core/link.h"
#include "core/protocol.h"
#include "core/video_state.h"
#include "platform/system/event_wait.h"
#include "platform/terminal/console.h"
#include "platform/video/dac.h"
#include "platform/video/graphics_library.h"

namespace vx {

void TermServices::reply(int32_t value) { link_.wordWrite(value); }

void TermServices::serve() {
  int function = link_.functionRead(service::kTerm);
  switch (function) {
    case term::kReadKey:  // the next start-up key or typed key
      return readKey();
    case term::kSetCursorPosition: {  // row, then column
      int row = link_.word16Read();
      int column = link_.word16Read();
      return console_.setCursor(row & 0xFF, column & 0xFF);
    }
    case term::kGetCursorPosition: {  // answers column, then row
      int row = 0, column = 0;
      console_.getCursor(row, column);
      // On a screen wider or taller than the replies can say, a cursor beyond what they
      // say is reported at their last column or row. Only such a cursor needs the size.
      if (column >= kMostColumns || row >= kMostRows) {
        int columns = 0, rows = 0;
        screenSize(columns, rows);
        if (columns >= kMostColumns) column = std::min(column, kMostColumns - 1);
        if (rows >= kMostRows) row = std::min(row, kMostRows - 1);
      }
      reply(column & 0xFF);
      return reply(row & 0xFF);
    }
    case term::kSetAttributes:  // flags, background, foreground as an SGR sequence
      return setAttributes();
    case term::kGetColumns: {  // the screen's width, 80 when unknown
      int columns, rows;
      screenSize(columns, rows);
      return reply(columns != 0 ? columns : 80);
    }
    case term::kGetRows: {  // the screen's height, 25 when unknown
      int columns, rows;
      screenSize(columns, rows);
      return reply(rows != 0 ? rows : 25);
    }
    case term::kGetCells: {  // width times height, 2000 when unknown
      int columns, rows;
      screenSize(columns, rows);
      int16_t cells = static_cast<int16_t>(columns * rows);
      return reply(cells != 0 ? cells : 2000);
    }
    case term::kAnswerZero7:  // no action, answers 0
    case term::kAnswerZero8:
      return reply(0);
    case term::kNoAction9:  // no action, no answer
    case term::kNoAction10:
    case term::kNoAction11:
    case term::kNoAction12:
    case term::kNoAction15:
    case term::kNoAction16:
      return;
    case term::kClearToEndOfScreen:  // blank from the cursor to the end of the screen
      return clearToEnd(true);
    case term::kClearToEndOfLine:  // blank from the cursor to the end of its row
      return clearToEnd(false);
    case term::kKeyAvailable:  // -1 while a start-up or typed key waits, else 0
      return reply(!pending_.exhausted() || queue_.usedCount() > 0 ? -1 : 0);
    case term::kScreenKind:  // 0 in graphics, 0x102 monochrome, 0x101 colour text
      return reply(video_.graphicsMode ? 0 : video_.monochrome ? 0x102 : 0x101);
    case term::kSkipByte:  // one byte read and dropped
      link_.byteRead();
      return;
    case term::kAnswerOne:  // no action, answers 1
      return reply(1);
    case term::kBlockOutput:  // counted bytes to the screen and the log
      return blockOutput();
    case term::kOpenLogQuietly:  // open the log file without a notice
      return log_.open(0);
    case term::kCloseLogQuietly:  // close the log file without a notice
      return log_.close(0);
    case term::kSetPaletteEntry:  // colour number, blue, green, red
      return setPaletteEntry();
    case term::kGetPaletteEntry:  // answers blue, green, red of a colour number
      return getPaletteEntry();
    case term::kColourLookup:  // red, green, blue; answers the colour index or -1
      return colourLookup();
    case term::kCursorShape:  // hidden, as saved, or a full block
      return cursorShape();
    default:
      return unknownRequestNotice(console_, "TERM", function);
  }
}

// The start-up commands first, then typed keys; while there are none, the keyboard is polled
// (hotkeys work) and the server sleeps until the keyboard has something, watching the link:
// a board that has gone ends the server. When no more keys can come (standard input has
// reached its end), the server ends as the stop hotkey ends it.
void TermServices::readKey() {
  if (!pending_.exhausted()) return reply(static_cast<int8_t>(pending_.take()));
  while (queue_.usedCount() == 0) {
    if (keyboard_.poll()) continue;
    if (console_.keysEnded()) keyboard_.stopServer(1);
    link_.flush();  // the replies so far go out (or time out) before the sleep
    wait_.wait(EventWait::kKeyboard | EventWait::kLinkHangUp, -1);
  }
  reply(queue_.get());
}

// Writes the Select Graphic Rendition sequence that takes the console from the attributes
// in force to the new ones.
void TermServices::setAttributes() {
  int flags = link_.uword16Read();
  int background = link_.word16Read();
  int foreground = link_.word16Read();

  std::string s = "\033[";
  const char* separator = "";
  auto add = [&](int code) {
    s += separator;
    s += std::to_string(code);
    separator = ";";
  };
  if (flags_ & ~flags) {
    flags_ = 0;
    video_.foreground = video_.background = -1;
    add(0);
    shownForeground_ = 7;  // the reset shows the default colours
    shownBackground_ = 0;
  }
  if ((flags & 0x02) && !(flags_ & 0x02)) add(1);
  if ((flags & 0x04) && !(flags_ & 0x04)) add(1);
  if ((flags & 0x10) && !(flags_ & 0x10)) add(4);
  if ((flags & 0x20) && !(flags_ & 0x20)) add(5);
  flags_ = flags;
  if (foreground != video_.foreground && foreground >= 0 && foreground <= 7) add(foreground + 30);
  if (background != video_.background && background >= 0 && background <= 7) add(background + 40);
  s += "m";
  console_.write(s);
  console_.flush();

  video_.foreground = foreground;
  video_.background = background;
  // A colour of -1 ("leave it alone") writes nothing: the fill keeps the colour it leaves.
  if (foreground != -1) shownForeground_ = foreground;
  if (background != -1) shownBackground_ = background;
  colourAttribute_ = static_cast<uint8_t>(shownBackground_ * 16 + shownForeground_);
  monochromeAttribute_ =
      static_cast<uint8_t>((shownBackground_ != 0 ? 0x70 : 0) | (shownForeground_ != 0 ? 0x07 : 0));
}

// The BIOS data area words: the columns, and the rows (the byte of rows minus one, signed).
void TermServices::fullScreenSize(int& columns, int& rows) {
  int rowsMinusOne = 0;
  console_.screenSize(columns, rowsMinusOne);
  columns = static_cast<int16_t>(columns);
  rows = static_cast<int8_t>(rowsMinusOne) + 1;
}

void TermServices::screenSize(int& columns, int& rows) {
  fullScreenSize(columns, rows);
  columns = std::min(columns, kMostColumns);
  rows = std::min(rows, kMostRows);
}

uint8_t TermServices::fillAttribute() const {
  if (video_.nonText) return static_cast<uint8_t>(video_.background == -1 ? 0 : video_.background);
  return video_.monochrome ? monochromeAttribute_ : colourAttribute_;
}

// The clears reach the screen's real edges from the real cursor, also where the screen is
// wider or taller than the replies say: a screen wider than 255 columns is cleared to its last
// column, and one at the rows byte's limit, which may be taller, to its bottom row.
void TermServices::clearToEnd(bool wholeScreen) {
  const uint8_t fill = fillAttribute();
  int columns, rows, row = 0, column = 0;
  fullScreenSize(columns, rows);
  const bool wide = columns > kMostColumns, tall = rows >= kMostRows;
  const int lastColumn = wide ? columns - 1 : (columns - 1) & 0xFF;
  const int lastRow = tall ? kBottomOfAnyScreen : (rows - 1) & 0xFF;
  auto at = [&](int& r, int& c) {
    console_.getCursor(r, c);
    if (!tall) r &= 0xFF;
    if (!wide) c &= 0xFF;
  };
  at(row, column);
  if (wholeScreen) {
    if (row + 1 <= (tall ? kBottomOfAnyScreen : rows - 1))
      console_.clearWindow(row + 1, 0, lastRow, lastColumn, fill);
    at(row, column);
  }
  console_.clearWindow(row, column, row, lastColumn, fill);
}

// Bytes written as they come, in pieces of up to 10000, to the screen and the log; a byte
// that timed out ends the transfer.
void TermServices::blockOutput() {
  int32_t count = link_.wordRead();
  std::vector<uint8_t> buffer(kBlockSize);
  while (count > 0 && !link_.abort) {
    size_t want = std::min<size_t>(static_cast<size_t>(count), kBlockSize);
    size_t got = link_.blockRead(buffer.data(), want);
    count -= static_cast<int32_t>(want);
    console_.writeBoard(std::string_view(reinterpret_cast<const char*>(buffer.data()), got));
    if (log_.isOpen()) log_.write(buffer.data(), got);
  }
  console_.flush();
}

void TermServices::cursorShape() {
  switch (link_.word16Read()) {
    case 0:
      return console_.setCursorShape(0x20, 0x20);
    case 1:
      return console_.setCursorShape(video_.savedCursorStart, video_.savedCursorEnd);
    case 2:
      return console_.setCursorShape(0, 15);
    default:
      return;
  }
}

// The standard 16-colour palette, by its components.
void TermServices::colourLookup() {
  int red = link_.word16Read();
  int green = link_.word16Read();
  int blue = link_.word16Read();
  struct Entry {
    int red, green, blue, index;
  };
  static const Entry kPalette[] = {
      {0, 0, 0, 0},      {0, 0, 128, 1},    {0, 128, 0, 2},      {0, 128, 128, 3},
      {128, 0, 0, 4},    {128, 0, 128, 5},  {128, 128, 0, 6},    {128, 128, 128, 7},
      {0, 0, 255, 9},    {0, 255, 0, 10},   {0, 255, 255, 11},   {255, 0, 0, 12},
      {255, 0, 255, 13}, {255, 255, 0, 14}, {255, 255, 255, 15},
  };
  for (const Entry& e : kPalette)
    if (e.red == red && e.green == green && e.blue == blue) return reply(e.index);
  reply(-1);
}

void TermServices::getPaletteEntry() {
  int colour = link_.word16Read();
  Dac::Rgb rgb{0, 0, 0};
  if (dac_) rgb = dac_->get(colour & 0xFF);
  reply(rgb.blue * 4);
  reply(rgb.green * 4);
  reply(rgb.red * 4);
}

void TermServices::setPaletteEntry() {
  int colour = link_.word16Read();
  int blue = link_.word16Read();
  int green = link_.word16Read();
  int red = link_.word16Read();
  if (graphics_) graphics_->setRgbPalette(colour, red, green, blue);
}

}  // namespace vx
