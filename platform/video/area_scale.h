#pragma once
// Shrinking the graphics screen's picture for a window smaller than it: each pixel of the
// smaller picture is the average of the frame's pixels under it, each weighted by how much of
// it lies there, so that no row or column of the frame is dropped (a one-pixel line shows,
// paler, and a caption stays readable). Along an axis that does not shrink each pixel shows
// the frame's pixel under its start, as the whole-factor drawing does.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/video/frame.h"

namespace vx {

// How the pixels of one axis of `target` pixels are made from one of `source` pixels: target
// pixel i is the sum over its taps of weight times source pixel, divided by total.
struct AxisTaps {
  std::vector<int> first;   // the first source pixel of each target pixel
  std::vector<int> count;   // how many source pixels it takes
  std::vector<int> offset;  // where its weights start in weights
  std::vector<uint32_t> weights;
  uint32_t total = 1;
};
AxisTaps axisTaps(int source, int target);

struct Rgb8 {
  uint8_t r, g, b;
  bool operator==(const Rgb8&) const = default;
};

// Scales the frame, in the colours given for its 256 indexes, to width x height, and gives
// the rows 0..rows-1 (of the first `columns` pixels each) one at a time. Keeps its tables and
// buffers for the next frame of the same sizes.
class AreaScaler {
 public:
  template <typename RowSink>
  void scale(const Frame& frame, const std::array<Rgb8, 256>& colours, int width, int height,
             int columns, int rows, RowSink&& sink) {
    prepare(frame.width, frame.height, width, height);
    for (int y = 0; y < rows && y < height; ++y) sink(y, row(frame, colours, y, columns));
  }

 private:
  void prepare(int sourceWidth, int sourceHeight, int width, int height);
  // Target row y, its first `columns` pixels.
  const Rgb8* row(const Frame& frame, const std::array<Rgb8, 256>& colours, int y, int columns);

  int sourceWidth_ = -1, sourceHeight_ = -1, width_ = -1, height_ = -1;
  AxisTaps across_, down_;
  std::vector<uint32_t> sums_;  // one frame row's weighted sums of the rows under a target row
  std::vector<Rgb8> out_;
};

}  // namespace vx
