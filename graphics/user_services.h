#pragma once
// The USER service class: the Forth system switches the screen to graphics and back, draws
// pixels, pixel runs and lines, and loads and reads the DAC.

#include <array>
#include <cstdint>

namespace vx {

class Link;
class Console;
class TerminalOutput;
class GraphicsLibrary;
class Dac;
struct VideoState;

class UserServices {
 public:
  // svgaMode: -1 for automatic detection, else the SVGA mode 0..4 of option v.
  UserServices(Link& link, Console& console, VideoState& video, TerminalOutput& terminal,
               GraphicsLibrary& graphics, Dac& dac, int svgaMode)
      : link_(link),
        console_(console),
        video_(video),
        terminal_(terminal),
        graphics_(graphics),
        dac_(dac),
        svgaMode_(svgaMode) {}

  // One request: reads its function code byte and what follows, and replies.
  void serve();

  // The size the board was told at the last initialisation (-1 before one, and during one).
  int16_t maxX() const { return maxX_; }
  int16_t maxY() const { return maxY_; }
  int16_t writeMode() const { return writeMode_; }

  static constexpr int kRunSize = 2000;
  static constexpr int kPaletteSize = 1200;

 private:
  int16_t row(int16_t y) const { return static_cast<int16_t>(maxY_ - y); }
  void pixelRun();
  void initialise();
  void close();
  void setPixel();
  void drawLine();
  void setWriteMode();
  void applyWriteMode();
  void setPaletteBlock();
  void getPaletteBlock();

  Link& link_;
  Console& console_;
  VideoState& video_;
  TerminalOutput& terminal_;
  GraphicsLibrary& graphics_;
  Dac& dac_;
  int svgaMode_;
  int16_t maxX_ = -1, maxY_ = -1;
  int16_t writeMode_ = 0;  // 0 copy, 3 exclusive-or; other values are kept and do nothing
  std::array<uint8_t, kRunSize> run_{};
  std::array<uint8_t, kPaletteSize> palette_{};
};

}  // namespace vx
