#pragma once
// The TERM service class: keys, cursor, text attributes, screen size and kind, clearing,
// cursor shape, palette entries, block output and the quiet log requests.

#include <cstdint>

namespace vx {

class Link;
class Console;
class EventWait;
class KeyQueue;
class Keyboard;
class LogFile;
class PendingInput;
class GraphicsLibrary;
class Dac;
struct VideoState;

class TermServices {
 public:
  static constexpr int kBlockSize = 10000;
  // The widest and tallest screen that the replies can describe: positions are one byte
  // each, and the rows byte is signed.
  static constexpr int kMostColumns = 255, kMostRows = 128;
  // A bottom row below every screen's: the console clears to its own last row.
  static constexpr int kBottomOfAnyScreen = 0x7FFF;

  TermServices(Link& link, Console& console, EventWait& wait, VideoState& video,
               PendingInput& pending, KeyQueue& queue, Keyboard& keyboard, LogFile& log)
      : link_(link),
        console_(console),
        wait_(wait),
        video_(video),
        pending_(pending),
        queue_(queue),
        keyboard_(keyboard),
        log_(log) {}

  // The graphics library (set palette entry) and the colour DAC (get palette entry).
  void setGraphics(GraphicsLibrary* graphics) { graphics_ = graphics; }
  void setDac(const Dac* dac) { dac_ = dac; }

  // Serves one request: reads its function code and fields, replies.
  void serve();

  // The text attribute state.
  uint8_t colourAttribute() const { return colourAttribute_; }
  uint8_t monochromeAttribute() const { return monochromeAttribute_; }

 private:
  void reply(int32_t value);
  void readKey();
  void setAttributes();
  // The screen as the replies report it: at most as wide and as tall as a position byte and
  // the rows byte can say (255 columns, 128 rows).
  void screenSize(int& columns, int& rows);
  // The screen's real size: columns (the BIOS word) and rows (the rows byte, signed, plus 1).
  void fullScreenSize(int& columns, int& rows);
  uint8_t fillAttribute() const;
  void clearToEnd(bool wholeScreen);
  void blockOutput();
  void cursorShape();
  void colourLookup();
  void getPaletteEntry();
  void setPaletteEntry();

  Link& link_;
  Console& console_;
  EventWait& wait_;
  VideoState& video_;
  PendingInput& pending_;
  KeyQueue& queue_;
  Keyboard& keyboard_;
  LogFile& log_;
  GraphicsLibrary* graphics_ = nullptr;
  const Dac* dac_ = nullptr;

  int flags_ = 0;  // attribute flags
  uint8_t colourAttribute_ = 7;
  uint8_t monochromeAttribute_ = 7;
  // The colours the fill attributes are made of: the last ones set other than -1.
  int shownForeground_ = 7, shownBackground_ = 0;
};

}  // namespace vx
