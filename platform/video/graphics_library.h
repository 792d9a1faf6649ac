#pragma once
// The graphics operations the server relies on. Coordinates have the origin at the top left
// with y growing downward; colours index the DAC (through the attribute map in 16 colours).
// Coordinates and colours are signed 16-bit values.

#include <cstdint>

namespace vx {

class GraphicsLibrary {
 public:
  virtual ~GraphicsLibrary() = default;
  // Switches to graphics: automatic detection (640 x 480 x 16) when svgaMode is -1, else the
  // SVGA 256-colour mode 0..4.
  virtual void initialise(int svgaMode) = 0;
  virtual void close() = 0;
  virtual int maxX() const = 0;
  virtual int maxY() const = 0;
  virtual int maxColour() const = 0;
  virtual void setBackgroundColour(int colour) = 0;
  virtual void setDrawingColour(int colour) = 0;
  virtual void clearDevice() = 0;
  virtual void putPixel(int x, int y, int colour) = 0;
  // A run of n pixels from (x, y) to the right, each as putPixel(int16_t(x + j), y,
  // colours[j]) would set it.
  virtual void putPixels(int x, int y, const uint8_t* colours, int n) {
    for (int j = 0; j < n; ++j) putPixel(static_cast<int16_t>(x + j), y, colours[j]);
  }
  virtual void line(int x1, int y1, int x2, int y2) = 0;
  virtual void setWriteMode(int mode) = 0;  // 0 copy, 1 exclusive-or; governs lines only
  virtual void setRgbPalette(int colour, int red, int green, int blue) = 0;  // 0..255 each
  // Gives the screen that shows the graphics a chance to catch up (a window drawing its next
  // frame when one is due). Cheap when nothing is due; callers run it after a request.
  virtual void refresh() {}
};

}  // namespace vx
