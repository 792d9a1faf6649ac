#pragma once
// Video state that several subsystems read and write.

namespace vx {

struct VideoState {
  bool graphicsMode = false;  // set while the graphics screen is open (USER services)
  bool monochrome = false;    // last video mode probe found mode 7
  bool nonText = false;       // last video mode probe found a mode other than 0-3 and 7
  int savedCursorStart = -1;  // text cursor shape found at start-up; -1 until read
  int savedCursorEnd = -1;
  int foreground = -1;  // current foreground and background colour of the TERM attributes;
  int background = -1;  // -1 when none is set
};

}  // namespace vx
