#pragma once
// The Forth system's terminal output: plain link bytes shown on the screen, copied to the
// log file, with backspace and form feed handled.

#include <cstdint>

namespace vx {

class Console;
class LogSink;
class GraphicsLibrary;
struct VideoState;

class TerminalOutput {
 public:
  TerminalOutput(Console& console, VideoState& video) : console_(console), video_(video) {}

  void setLog(LogSink* log) { log_ = log; }
  void setGraphics(GraphicsLibrary* graphics) { graphics_ = graphics; }

  void output(uint8_t b);
  // Clears the text screen, or the graphics screen while graphics are open.
  void clearScreen();

 private:
  Console& console_;
  VideoState& video_;
  LogSink* log_ = nullptr;
  GraphicsLibrary* graphics_ = nullptr;
};

}  // namespace vx
