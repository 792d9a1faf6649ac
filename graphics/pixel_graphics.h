#pragma once
// The graphics layer: an indexed screen of the mode's size in memory, drawn pixel by pixel,
// shown by a GraphicsScreen and written out by a SnapshotWriter at each close.

#include <optional>

#include "graphics/graphics_text.h"
#include "platform/video/dac.h"
#include "platform/video/frame.h"
#include "platform/video/graphics_library.h"

namespace vx {

class Console;
class GraphicsScreen;
class SnapshotWriter;

class PixelGraphics : public GraphicsLibrary {
 public:
  // The console learns the video mode number while graphics are open.
  PixelGraphics(Dac& dac, Console& console) : dac_(dac), console_(console) {}

  void setScreen(GraphicsScreen* screen) { screen_ = screen; }
  void setSnapshot(SnapshotWriter* snapshot) { snapshot_ = snapshot; }

  void initialise(int svgaMode) override;
  void close() override;
  int maxX() const override { return frame_.width - 1; }
  int maxY() const override { return frame_.height - 1; }
  int maxColour() const override { return frame_.colours() - 1; }
  void setBackgroundColour(int colour) override { background_ = colour; }
  void setDrawingColour(int colour) override { colour_ = colour; }
  void clearDevice() override;
  void putPixel(int x, int y, int colour) override;
  // By runs: the pieces of the run that fall on the screen; `colours` lie outside the frame.
  void putPixels(int x, int y, const uint8_t* colours, int n) override;
  void line(int x1, int y1, int x2, int y2) override;
  void setWriteMode(int mode) override { xor_ = mode == 1; }
  void setRgbPalette(int colour, int red, int green, int blue) override;
  void refresh() override;

  // The end of the server: the snapshot when graphics are open, and the screen goes.
  void finish();

  const Frame& frame() const { return frame_; }
  // The open graphics screen as character cells that text is written into; none while
  // graphics are closed.
  GraphicsText* text() { return open_ ? &*text_ : nullptr; }

 private:
  uint8_t mask(int colour) const { return static_cast<uint8_t>(colour & maxColour()); }
  void plot(int x, int y, uint8_t colour) {
    if (x < 0 || y < 0 || x >= frame_.width || y >= frame_.height) return;
    uint8_t& p = frame_.pixels[static_cast<std::size_t>(y) * frame_.width + x];
    p = xor_ ? static_cast<uint8_t>(p ^ colour) : colour;
  }

  Dac& dac_;
  Console& console_;
  GraphicsScreen* screen_ = nullptr;
  SnapshotWriter* snapshot_ = nullptr;
  Frame frame_;
  std::optional<GraphicsText> text_;
  bool open_ = false;
  int colour_ = 15, background_ = 0;
  bool xor_ = false;
};

}  // namespace vx
