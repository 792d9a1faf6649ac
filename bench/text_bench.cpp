// What text on the graphics screen costs in the graphics layer: a full screen of glyphs (80 x
// 30 cells of 640 x 480, 40 x 25 of 320 x 200), written cell by cell and as console output
// through the teletype (which also wraps and finally scrolls), and a scroll by one text row.
//
//   text_bench [repetitions]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench/per_call.h"
#include "graphics/graphics_text.h"
#include "graphics/teletype.h"
#include "platform/video/frame.h"

using namespace vx;

namespace {

using vx::bench::perCall;

Frame frame(int width, int height, bool colours256) {
  Frame f;
  f.width = width;
  f.height = height;
  f.colours256 = colours256;
  f.pixels.assign(static_cast<size_t>(width) * height, 0);
  return f;
}

void measure(const char* name, Frame f, int n) {
  GraphicsText text(f);
  const int cells = text.columns() * text.rows();
  std::printf("%s, %d x %d cells of 8 x %d:\n", name, text.columns(), text.rows(),
              text.cellHeight());
  int k = 0;
  std::printf("  full screen, cell by cell      %8.2f us\n", perCall(n, [&] {
                for (int r = 0; r < text.rows(); ++r)
                  for (int c = 0; c < text.columns(); ++c)
                    text.put(c, r, static_cast<uint8_t>(33 + (k++ % 90)), 0x1E);
              }));
  std::vector<uint8_t> screenful(static_cast<size_t>(cells));
  for (int i = 0; i < cells; ++i) screenful[i] = static_cast<uint8_t>(33 + i % 90);
  Teletype tty;
  tty.setSurface(&text);
  std::printf("  full screen, as console output %8.2f us\n", perCall(n, [&] {
                tty.setCursor(0, 0);
                tty.write(screenful.data(), screenful.size());
              }));
  std::printf("  scroll by one text row         %8.2f us\n",
              perCall(n, [&] { text.scrollUp(0x07); }));
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (n <= 0) n = 2000;
  measure("640 x 480 x 16", frame(640, 480, false), n);
  measure("320 x 200 x 256", frame(320, 200, true), n);
  measure("1024 x 768 x 256", frame(1024, 768, true), n);
  return 0;
}
