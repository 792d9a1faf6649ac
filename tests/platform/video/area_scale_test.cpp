// Shrinking the graphics screen's picture by area averaging: fixed values for small cases,
// the table-driven scaler against a plain per-pixel average of the areas for larger ones, and
// a picture of one-pixel lines that keeps every line.

#include "platform/video/area_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vx::test {
namespace {

std::array<Rgb8, 256> greys() {
  std::array<Rgb8, 256> c{};
  for (int i = 0; i < 256; ++i)
    c[static_cast<size_t>(i)] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                 static_cast<uint8_t>(i / 2)};
  return c;
}

Frame frameOf(int w, int h, const std::vector<uint8_t>& pixels) {
  return Frame{w, h, true, pixels};
}

std::vector<Rgb8> scaled(const Frame& f, int w, int h) {
  AreaScaler scaler;
  std::vector<Rgb8> out(static_cast<size_t>(w) * h);
  scaler.scale(f, greys(), w, h, w, h, [&](int y, const Rgb8* row) {
    std::copy(row, row + w, out.begin() + static_cast<long>(y) * w);
  });
  return out;
}

// The plain twin: each target pixel's rectangle of the frame, integrated pixel by pixel in
// floating point; along an axis that grows, the source pixel under the target pixel's start.
std::vector<Rgb8> plainAverage(const Frame& f, int w, int h) {
  const auto colours = greys();
  std::vector<Rgb8> out;
  auto span = [](int i, int source, int target) {
    if (target >= source) {
      double s = std::floor(static_cast<double>(i) * source / target);
      return std::pair{s, s + 1};
    }
    return std::pair{static_cast<double>(i) * source / target,
                     static_cast<double>(i + 1) * source / target};
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto [y0, y1] = span(y, f.height, h);
      auto [x0, x1] = span(x, f.width, w);
      double r = 0, g = 0, b = 0, area = 0;
      for (int sy = static_cast<int>(y0); sy < y1; ++sy)
        for (int sx = static_cast<int>(x0); sx < x1; ++sx) {
          double a = (std::min<double>(y1, sy + 1) - std::max<double>(y0, sy)) *
                     (std::min<double>(x1, sx + 1) - std::max<double>(x0, sx));
          const Rgb8 c = colours[f.at(sx, sy)];
          r += a * c.r;
          g += a * c.g;
          b += a * c.b;
          area += a;
        }
      out.push_back({static_cast<uint8_t>(std::lround(r / area)),
                     static_cast<uint8_t>(std::lround(g / area)),
                     static_cast<uint8_t>(std::lround(b / area))});
    }
  return out;
}

TEST(AreaScale, TheWeightsOfEachTargetPixelCoverItsShareOfTheSource) {
  struct Case {
    int source, target;
    std::vector<int> first, count;
    std::vector<uint32_t> weights;
  } cases[] = {
      {2, 1, {0}, {2}, {1, 1}},
      {3, 2, {0, 1}, {2, 2}, {2, 1, 1, 2}},
      {480, 400, {0, 1}, {2, 2}, {400, 80, 320, 160}},  // the first two of 400
      {4, 4, {0, 1}, {1, 1}, {1, 1}},                   // 1:1, the first two
      {2, 5, {0, 0, 0, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + " to " + std::to_string(c.target));
    AxisTaps t = axisTaps(c.source, c.target);
    ASSERT_EQ(t.first.size(), static_cast<size_t>(c.target));
    for (size_t i = 0; i < c.first.size(); ++i) {
      EXPECT_EQ(t.first[i], c.first[i]) << i;
      EXPECT_EQ(t.count[i], c.count[i]) << i;
    }
    for (size_t i = 0; i < c.weights.size(); ++i) EXPECT_EQ(t.weights[i], c.weights[i]) << i;
    for (int i = 0; i < c.target; ++i) {
      uint32_t sum = 0;
      for (int k = 0; k < t.count[static_cast<size_t>(i)]; ++k)
        sum += t.weights[static_cast<size_t>(t.offset[static_cast<size_t>(i)] + k)];
      EXPECT_EQ(sum, t.total) << i;
    }
  }
}

TEST(AreaScale, FixedValues) {
  // Two pixels into one: their mean, rounded; three into two: two thirds and one third.
  EXPECT_EQ(scaled(frameOf(2, 1, {0, 255}), 1, 1)[0], (Rgb8{128, 128, 64}));
  auto two = scaled(frameOf(3, 1, {0, 90, 180}), 2, 1);
  EXPECT_EQ(two[0], (Rgb8{30, 225, 15}));
  EXPECT_EQ(two[1], (Rgb8{150, 105, 75}));
}

TEST(AreaScale, TheScalerAgreesWithThePlainAverage) {
  struct Case {
    int w, h, tw, th;
  } cases[] = {{640, 480, 533, 400},
               {37, 23, 11, 7},
               {64, 48, 64, 20},
               {20, 30, 41, 17},
               {800, 600, 506, 380}};
  uint32_t seed = 12345;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.tw) +
                 "x" + std::to_string(c.th));
    std::vector<uint8_t> pixels(static_cast<size_t>(c.w) * c.h);
    for (auto& p : pixels) {
      seed = seed * 1103515245 + 12345;
      p = static_cast<uint8_t>(seed >> 16);
    }
    Frame f = frameOf(c.w, c.h, pixels);
    auto fast = scaled(f, c.tw, c.th), plain = plainAverage(f, c.tw, c.th);
    int off = 0;
    for (size_t i = 0; i < fast.size(); ++i)
      if (std::abs(fast[i].r - plain[i].r) > 1 || std::abs(fast[i].g - plain[i].g) > 1 ||
          std::abs(fast[i].b - plain[i].b) > 1)
        ++off;
    EXPECT_EQ(off, 0);
  }
}

// Alternating rows of two colours, 480 into 400: every row of the result mixes the two (no
// row of the frame is dropped, none shows alone); a one-pixel column shows in every row.
TEST(AreaScale, OnePixelLinesAreKept) {
  std::vector<uint8_t> pixels(640 * 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) pixels[static_cast<size_t>(y) * 640 + x] = y % 2 ? 200 : 0;
  for (int y = 0; y < 480; ++y) pixels[static_cast<size_t>(y) * 640 + 320] = 255;
  auto out = scaled(frameOf(640, 480, pixels), 533, 400);
  const Rgb8 a = greys()[0], b = greys()[200];
  for (int y = 0; y < 400; ++y) {
    const Rgb8 p = out[static_cast<size_t>(y) * 533 + 10];
    EXPECT_FALSE(p == a || p == b) << "row " << y << " shows one frame row alone";
    int lit = 0;
    for (int x = 260; x < 275; ++x) lit += !(out[static_cast<size_t>(y) * 533 + x] == p);
    EXPECT_GE(lit, 1) << "row " << y << " lost the column";
  }
}

}  // namespace
}  // namespace vx::test
