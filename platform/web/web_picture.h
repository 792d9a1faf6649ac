#pragma once
// The picture that one viewer of the web screen holds, and the message that brings it up to
// date: only what changed since that viewer's last message, so that a viewer that missed
// frames (it was slow) catches up with one message, and one that joins gets the whole screen.
//
// A message is a run of records, numbers little-endian:
//   'S' width:u16 height:u16          the picture's size (a new one is black)
//   'C' 256 x (red, green, blue)      the colour of each index, 0..255 each
//   'R' x:u16 y:u16 w:u16 h:u16 w*h   a rectangle of colour indexes, row by row
// The picture is cut into tiles of kTile x kTile pixels; a rectangle covers a run of changed
// tiles along one row of tiles. A message of more than a few records goes compressed: 'Z'
// and then the records as raw deflate data (the browser's DecompressionStream reads it).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/video/frame.h"

namespace vx::web {

using Colours = std::array<uint8_t, 256 * 3>;

class ViewerPicture {
 public:
  static constexpr int kTile = 16;
  // Appends the records that bring this picture to `frame` shown in `colours`, and takes
  // them as shown. False when nothing changed (nothing appended).
  bool update(const Frame& frame, const Colours& colours, std::string& out);

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> pixels_;
  Colours colours_{};
  bool coloursSent_ = false;
};

// Compresses messages, keeping its compressor's memory from one message to the next.
class Compressor {
 public:
  Compressor();
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  // The message to send for the records: 'Z' and their deflate data, or the records as they
  // are when they are short (or could not be compressed).
  const std::string& message(const std::string& records);

 private:
  struct Stream;
  Stream* stream_;
  std::string out_;
};

// The colours that a frame's indexes show through the DAC, on the 0..255 scale.
Colours coloursOf(const Frame& frame, const Dac& dac);

}  // namespace vx::web
