/*
 * Scales a paletted frame to RGB rows by separable area averaging. The template scale() in the
 * header calls prepare() first, which builds one tap table per axis and sizes the shared buffers,
 * then row() for each target row. row() collapses the source rows into per-column sums, then
 * combines those columns into pixels, dividing only once at the end.
 */
#include "platform/video/area_scale.h"

#include <algorithm>

namespace vx {

// In units of 1/target of a source pixel, source pixel j spans [j * target, (j + 1) * target)
// and target pixel i spans [i * source, (i + 1) * source): the overlaps are whole numbers and
// each target pixel's weights add up to source.
AxisTaps axisTaps(int source, int target) {
  AxisTaps t;
  t.first.resize(static_cast<size_t>(target));
  t.count.resize(static_cast<size_t>(target));
  t.offset.resize(static_cast<size_t>(target));
  if (target >= source) {
    // No shrinking here: 2 source pixels to 5 target pixels gives first = 0, 0, 0, 1, 1.
    for (int i = 0; i < target; ++i) {
      t.first[static_cast<size_t>(i)] =
          static_cast<int>(static_cast<long long>(i) * source / target);
      t.count[static_cast<size_t>(i)] = 1;
      t.offset[static_cast<size_t>(i)] = i;
      t.weights.push_back(1);
    }
    t.total = 1;
    return t;
  }
  for (int i = 0; i < target; ++i) {
    const long long from = static_cast<long long>(i) * source, to = from + source;
    const int first = static_cast<int>(from / target);
    // The span excludes its end, hence to - 1. With source 5 and target 3, pixel 1 spans 5..10 and
    // takes source pixels 1 to 3 with weights 1, 3, 1.
    const int last = static_cast<int>((to - 1) / target);
    t.first[static_cast<size_t>(i)] = first;
    t.count[static_cast<size_t>(i)] = last - first + 1;
    t.offset[static_cast<size_t>(i)] = static_cast<int>(t.weights.size());
    for (int j = first; j <= last; ++j) {
      const long long start = std::max(from, static_cast<long long>(j) * target);
      const long long end = std::min(to, static_cast<long long>(j + 1) * target);
      t.weights.push_back(static_cast<uint32_t>(end - start));
    }
  }
  t.total = static_cast<uint32_t>(source);
  return t;
}

void AreaScaler::prepare(int sourceWidth, int sourceHeight, int width, int height) {
  // The sizes start at -1, so the first call with real sizes builds the tables.
  if (sourceWidth == sourceWidth_ && sourceHeight == sourceHeight_ && width == width_ &&
      height == height_)
    return;
  sourceWidth_ = sourceWidth;
  sourceHeight_ = sourceHeight;
  width_ = width;
  height_ = height;
  across_ = axisTaps(sourceWidth, width);
  down_ = axisTaps(sourceHeight, height);
  sums_.assign(static_cast<size_t>(sourceWidth) * 3, 0);
  out_.assign(static_cast<size_t>(width), Rgb8{0, 0, 0});
}

const Rgb8* AreaScaler::row(const Frame& frame, const std::array<Rgb8, 256>& colours, int y,
                            int columns) {
  // The frame rows under target row y, weighted, summed per column.
  std::fill(sums_.begin(), sums_.end(), 0);
  const size_t ty = static_cast<size_t>(y);
  for (int k = 0; k < down_.count[ty]; ++k) {
    const uint32_t w = down_.weights[static_cast<size_t>(down_.offset[ty] + k)];
    const uint8_t* in =
        frame.pixels.data() + static_cast<size_t>(down_.first[ty] + k) * frame.width;
    uint32_t* s = sums_.data();
    for (int x = 0; x < frame.width; ++x, s += 3) {
      const Rgb8 c = colours[in[x]];
      // A sum reaches at most 255 times down_.total, while the products across can outgrow 32 bits
      // and are taken in 64.
      s[0] += w * c.r;
      s[1] += w * c.g;
      s[2] += w * c.b;
    }
  }
  // Then across: the columns under each target pixel, rounded to the nearest value.
  const uint64_t total = static_cast<uint64_t>(down_.total) * across_.total;
  // Pixels from n on are not written and keep older values.
  const int n = std::min(columns, width_);
  for (int x = 0; x < n; ++x) {
    const size_t tx = static_cast<size_t>(x);
    uint64_t r = 0, g = 0, b = 0;
    for (int k = 0; k < across_.count[tx]; ++k) {
      const uint64_t w = across_.weights[static_cast<size_t>(across_.offset[tx] + k)];
      const uint32_t* s = sums_.data() + static_cast<size_t>(across_.first[tx] + k) * 3;
      r += w * s[0];
      g += w * s[1];
      b += w * s[2];
    }
    // Adding half the total rounds: with total 15, a sum of 1000 gives 1007 / 15 = 67.
    out_[tx] = Rgb8{static_cast<uint8_t>((r + total / 2) / total),
                    static_cast<uint8_t>((g + total / 2) / total),
                    static_cast<uint8_t>((b + total / 2) / total)};
  }
  // The next call overwrites this buffer, so a sink must use or copy the row before returning.
  return out_.data();
}

}  // namespace vx
