#pragma once
// Where the graphics screen shows (a window, or nowhere but memory), and where snapshots of
// it go.

#include "platform/video/dac.h"
#include "platform/video/frame.h"

namespace vx {

class EventPump;

// A text screen that a window shows itself: it draws its cells into a frame of 8 x 16 pixel
// cells and can take a new size in cells when the window is resized.
class TextPicture {
 public:
  static constexpr int kCellWidth = 8, kCellHeight = 16;
  virtual ~TextPicture() = default;
  // Brings the picture up to date for the time nowMs (a steady clock in milliseconds); the
  // milliseconds until it changes by itself, or -1 when it never does.
  virtual int update(long long nowMs) = 0;
  virtual const Frame& frame() const = 0;
  virtual void resize(int columns, int rows) = 0;
};

class GraphicsScreen {
 public:
  virtual ~GraphicsScreen() = default;
  // Graphics were initialised (or initialised again): show this frame until close(). The
  // frame and the DAC stay alive and are read whenever the screen draws.
  virtual void open(const Frame& frame, const Dac& dac) = 0;
  virtual void close() = 0;
  // Called after drawing requests: lets the screen draw a frame when one is due. Must be
  // cheap when nothing is due, and must never wait.
  virtual void refresh() {}
  // What must run while the server sleeps (the window's events), or none.
  virtual EventPump* eventPump() { return nullptr; }
};

// The graphics screen held in memory only.
class MemoryScreen : public GraphicsScreen {
 public:
  void open(const Frame&, const Dac&) override {}
  void close() override {}
};

// Writes the graphics screen as it shows (VORLIX_SNAPSHOT).
class SnapshotWriter {
 public:
  virtual ~SnapshotWriter() = default;
  virtual void write(const Frame& frame, const Dac& dac) = 0;
};

}  // namespace vx
