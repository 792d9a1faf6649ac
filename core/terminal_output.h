#pragma once
// The Forth system's terminal output: plain link bytes shown on the screen, copied to the
// log file, with backspace and form feed handled. The bytes are gathered on their way to the
// screen: they show when the server next waits, asks the terminal, runs a command or ends
// (the link and the event wait flush the console then), and before the replies that follow
// them go out on the link.

#include <cstdint>
#include <span>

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
  // A run of bytes, each handled as output(b) would.
  void output(std::span<const uint8_t> bytes);
  // Clears the text screen, or the graphics screen while graphics are open.
  void clearScreen();

 private:
  Console& console_;
  VideoState& video_;
  LogSink* log_ = nullptr;
  GraphicsLibrary* graphics_ = nullptr;
};

}  // namespace vx
