#pragma once
// The video mode probe: reads the video mode and sets the monochrome and non-text flags.

#include "core/video_state.h"
#include "platform/terminal/console.h"

namespace vx {

inline void videoModeProbe(Console& console, VideoState& video) {
  int mode = console.videoMode();
  video.monochrome = mode == 7;
  video.nonText = !((mode >= 0 && mode <= 3) || mode == 7);
}

}  // namespace vx
