// What drawing costs: a 2000-pixel run and lines across the screen, in the graphics layer and
// through the USER services from the link; and, where a display is reachable, what a window
// redraw costs (paid at most once per display refresh, never per pixel).
//
//   graphics_bench [repetitions]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "bench/per_call.h"
#include "core/link.h"
#include "core/terminal_output.h"
#include "core/video_state.h"
#include "graphics/pixel_graphics.h"
#include "graphics/user_services.h"
#include "platform/settings/host_settings.h"
#include "platform/video/sdl_window.h"
#include "support/fakes.h"

using namespace vx;

namespace {

using vx::bench::perCall;

}  // namespace

// Times each drawing operation with perCall, first on PixelGraphics directly and then as requests
// that UserServices reads from a fake link, so the gap between matching figures is the cost of the
// request path. One graphics object serves all sections, which makes the order of close,
// initialise and setWriteMode matter. The window section comes last because it needs a display;
// without one the program still ends with 0.
int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  // atoi gives 0 for text that is no number, so "abc" and "-5" both fall back to 2000.
  if (n <= 0) n = 2000;
  Dac dac;
  test::FakeConsole console;
  PixelGraphics graphics(dac, console);

  graphics.initialise(-1);
  std::printf("graphics layer, 640 x 480 x 16:\n");
  // x goes from -600 to 1399 on a screen 640 wide, so only i = 600 to 1239 lands on it; the other
  // 1360 calls measure pixels outside.
  std::printf("  2000-pixel run          %8.2f us\n", perCall(n, [&] {
                for (int i = 0; i < 2000; ++i) graphics.putPixel(i - 600, 240, i);
              }));
  graphics.setWriteMode(0);
  std::printf("  line corner to corner   %8.2f us\n",
              perCall(n, [&] { graphics.line(0, 0, 639, 479); }));
  graphics.setWriteMode(1);
  std::printf("  exclusive-or line       %8.2f us\n",
              perCall(n, [&] { graphics.line(0, 479, 639, 0); }));
  std::printf("  clear device            %8.2f us\n", perCall(n, [&] { graphics.clearDevice(); }));
  graphics.close();
  graphics.initialise(4);
  // Back to the mode of the first line measurement, so that the two screen sizes compare like with
  // like.
  graphics.setWriteMode(0);
  std::printf("graphics layer, 1024 x 768 x 256:\n");
  std::printf("  line corner to corner   %8.2f us\n",
              perCall(n, [&] { graphics.line(0, 0, 1023, 767); }));
  graphics.close();

  // Through the USER services: the request read from a link (a fake one, in memory) and drawn.
  test::FakeClock clock;
  test::FakeLinkPort port(clock);
  Link link(port, clock, console);
  VideoState video;
  TerminalOutput terminal(console, video);
  terminal.setGraphics(&graphics);
  UserServices user(link, console, video, terminal, graphics, dac, -1);
  // Served once, outside the timing.
  port.arrive({1});
  user.serve();
  std::vector<uint8_t> run = {0};
  auto append = [&](int32_t w) {
    // Low byte first: -600 goes out as A8 FD FF FF.
    for (int k = 0; k < 4; ++k) run.push_back(static_cast<uint8_t>(w >> (8 * k)));
  };
  append(240);
  append(-600);
  append(2000);
  // The number of colour bytes must match the 2000 announced above; the values wrap after 255.
  for (int i = 0; i < 2000; ++i) run.push_back(static_cast<uint8_t>(i));
  std::vector<uint8_t> line = {7};
  for (int32_t w : {15, 0, 639, 479, 0})
    for (int k = 0; k < 4; ++k) line.push_back(static_cast<uint8_t>(w >> (8 * k)));
  std::printf("USER services (request read from an in-memory link, then drawn):\n");
  std::printf("  2000-pixel run          %8.2f us\n", perCall(n, [&] {
                // Each serve uses up its request, so it is queued anew every time and the queuing
                // counts in the figure.
                port.arrive(run);
                user.serve();
              }));
  std::printf("  line corner to corner   %8.2f us\n", perCall(n, [&] {
                port.arrive(line);
                user.serve();
              }));

  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::printf("window: no DISPLAY, not measured\n");
    return 0;
  }
  SdlWindow window(console, readHostSettings().display);
  graphics.setScreen(&window);
  graphics.initialise(-1);
  if (!window.isShowing()) {
    std::printf("window: could not be opened, not measured\n");
    return 0;
  }
  std::printf("window on %s (scale %d):\n", display, window.scale());
  std::printf("  2000-pixel run          %8.2f us (with the redraws that fall due meanwhile)\n",
              perCall(n, [&] {
                port.arrive(run);
                user.serve();
              }));
  // Each repetition sleeps 20 ms, so 200 already take 4 seconds.
  int frames = std::min(n, 200);
  // The sleep is taken off again in microseconds: 21300 measured prints as 1300. Whatever the
  // sleep overruns stays in the figure.
  std::printf("  redraw of a changed frame %6.0f us (at most once per display refresh)\n",
              perCall(frames, [&] {
                graphics.putPixel(0, 0, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // due again
                window.pump();
              }) - 20000.0);
  graphics.close();
  return 0;
}
