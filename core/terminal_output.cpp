#include "core/terminal_output.h"

#include "core/log_sink.h"
#include "core/video_state.h"
#include "graphics/graphics_library.h"
#include "platform/console.h"

namespace vx {

void TerminalOutput::output(uint8_t b) {
  if (b == 8) {
    console_.write("\b \b");  // erase the character before the cursor
  } else if (b == 12) {
    clearScreen();
  } else {
    console_.write(std::string_view(reinterpret_cast<const char*>(&b), 1));
  }
  if (log_ && log_->isOpen()) log_->write(&b, 1);
  console_.flush();
}

void TerminalOutput::clearScreen() {
  if (!video_.graphicsMode || !graphics_) {
    console_.clearScreen();
    return;
  }
  graphics_->setBackgroundColour(video_.background == -1 ? 0 : video_.background);
  graphics_->setDrawingColour(video_.foreground == -1 ? 7 : video_.foreground);
  graphics_->clearDevice();
  console_.setCursor(0, 0);
}

}  // namespace vx
