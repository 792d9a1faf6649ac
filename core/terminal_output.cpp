/*
 * Cuts a run of bytes at each backspace and form feed, sends the stretches between them to the
 * console whole, acts on those two bytes in their order, then copies the unaltered run to the log
 * if one is open.
 */
#include "core/terminal_output.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/log_sink.h"
#include "core/video_state.h"
#include "platform/terminal/console.h"
#include "platform/video/graphics_library.h"

namespace vx {

void TerminalOutput::output(uint8_t b) { output(std::span<const uint8_t>(&b, 1)); }

void TerminalOutput::output(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  // Gives n when b does not occur again. For "AB\bC" the first stops are 2 and 4: "AB" goes out,
  // the erase follows, then "C", and i == n ends the loop.
  auto next = [&](uint8_t b, size_t from) {
    const void* at = std::memchr(p + from, b, n - from);
    return at ? static_cast<size_t>(static_cast<const uint8_t*>(at) - p) : n;
  };
  // Backspace and form feed are the bytes that are not written as they are.
  size_t backspace = n > 0 ? next(8, 0) : n, formFeed = n > 0 ? next(12, 0) : n;
  size_t from = 0;
  for (;;) {
    size_t i = std::min(backspace, formFeed);
    console_.writeBoard(std::string_view(reinterpret_cast<const char*>(p) + from, i - from));
    if (i == n) break;
    if (i == backspace) {
      console_.writeBoard("\b \b");  // erase the character before the cursor
      backspace = next(8, i + 1);
    } else {
      clearScreen();
      formFeed = next(12, i + 1);
    }
    from = i + 1;
  }
  if (log_ && log_->isOpen()) log_->write(p, n);
}

void TerminalOutput::clearScreen() {
  if (!video_.graphicsMode || !graphics_) {
    console_.clearScreen();
    return;
  }
  // -1 means that no colour is set, so background 0 and drawing colour 7 stand in for it.
  graphics_->setBackgroundColour(video_.background == -1 ? 0 : video_.background);
  graphics_->setDrawingColour(video_.foreground == -1 ? 7 : video_.foreground);
  graphics_->clearDevice();
  console_.setCursor(0, 0);
}

}  // namespace vx
