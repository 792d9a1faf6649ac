/*
 * Inflates a message if it is packed, then walks its records in order, each changing the size,
 * pixels or colours kept from earlier messages. Messages must therefore be applied in the order
 * they came, and a size has to arrive before a rectangle with any area passes the bounds checks.
 * Broken data shows up as a gtest failure.
 */
#pragma once
// A model of what the web screen's page does with the messages it is sent: a picture of
// colour indexes and the colours they show.

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/web/web_picture.h"

namespace vx::test {

using web::Colours;

// The records of a message: a compressed one ('Z') inflated.
inline std::string inflated(const std::string& m) {
  if (m.empty() || m[0] != 'Z') return m;
  z_stream z{};
  // Negative window bits mean raw deflate, without a zlib header or checksum.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m.data() + 1));
  z.avail_in = static_cast<uInt>(m.size() - 1);
  int r = Z_OK;
  // Cut-off input ends the loop too: inflate then returns Z_BUF_ERROR, which the check below
  // reports.
  while (r == Z_OK) {
    char buf[65536];
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    r = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(r, Z_STREAM_END) << "whole deflate data";
  inflateEnd(&z);
  return out;
}

struct WebPageModel {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  Colours colours{};
  struct Rect {
    int x, y, w, h;
    bool operator==(const Rect&) const = default;
  };
  std::vector<Rect> rects;  // of the last message
  bool sized = false, coloured = false;
  int messages = 0;  // applied so far

  // Low byte first: 0x80 0x02 gives 640. The casts keep bytes above 127 from going negative where
  // char is signed.
  static int u16(const std::string& m, size_t at) {
    return static_cast<uint8_t>(m[at]) | static_cast<uint8_t>(m[at + 1]) << 8;
  }
  void apply(const std::string& message) {
    ++messages;
    const std::string m = inflated(message);
    rects.clear();
    sized = coloured = false;
    size_t at = 0;
    while (at < m.size()) {
      const char kind = m[at++];
      if (kind == 'S') {
        width = u16(m, at);
        height = u16(m, at + 2);
        at += 4;
        // A new size blanks the picture to index 0; the colours stay.
        pixels.assign(static_cast<size_t>(width) * height, 0);
        sized = true;
      } else if (kind == 'C') {
        ASSERT_LE(at + 768, m.size());
        std::memcpy(colours.data(), m.data() + at, 768);
        at += 768;
        coloured = true;
      } else if (kind == 'R') {
        const Rect r{u16(m, at), u16(m, at + 2), u16(m, at + 4), u16(m, at + 6)};
        at += 8;
        ASSERT_LE(r.x + r.w, width);
        ASSERT_LE(r.y + r.h, height);
        ASSERT_LE(at + static_cast<size_t>(r.w) * r.h, m.size());
        // Rows are packed in the message but width apart in the picture: at width 640, a rectangle
        // at 10,2 starts at pixel 1290.
        for (int y = 0; y < r.h; ++y)
          std::memcpy(pixels.data() + static_cast<size_t>(r.y + y) * width + r.x,
                      m.data() + at + static_cast<size_t>(y) * r.w, static_cast<size_t>(r.w));
        at += static_cast<size_t>(r.w) * r.h;
        rects.push_back(r);
      } else {
        FAIL() << "unknown record " << static_cast<int>(kind);
      }
    }
  }
};

}  // namespace vx::test
