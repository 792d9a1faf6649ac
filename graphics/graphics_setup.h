#pragma once
// Graphics set-up, once at start before the link is prepared: the text cursor's shape is
// remembered (to be put back at the end) and the video mode is probed. Which graphics mode
// an initialisation selects (automatic detection, or the SVGA mode of option v) is fixed by
// the SVGA mode handed to the USER services.

#include "core/video_probe.h"
#include "core/video_state.h"
#include "platform/terminal/console.h"

namespace vx {

inline void graphicsSetUp(Console& console, VideoState& video) {
  int start = -1, end = -1;
  console.getCursorShape(start, end);
  video.savedCursorStart = static_cast<int16_t>(start);
  video.savedCursorEnd = static_cast<int16_t>(end);
  videoModeProbe(console, video);
}

}  // namespace vx
