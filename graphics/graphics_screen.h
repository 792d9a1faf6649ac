#pragma once
// Where the graphics screen shows (a window, or nowhere but memory), and where snapshots of
// it go.

#include "graphics/dac.h"
#include "graphics/frame.h"

namespace vx {

class EventPump;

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
