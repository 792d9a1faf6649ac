// What the window costs: the CPU time of the real server with VORLIX_SCREEN=window on a
// virtual X server, over some seconds in which the board sends nothing, in the text mode (the
// prompt) and with graphics open, beside the same server at a text screen that is a pipe; and
// the window's memory (resident set), threads and CPU while its picture changes all the time,
// beside two plain SDL windows of the same size that draw the same picture in the same run:
// one through the window's surface without GL (the least a window costs) and one through
// SDL's default renderer (Mesa's GL where no GPU is there).
//
//   window_bench [seconds]

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/proc_stats.h"

namespace {

// A virtual X server on a free display; empty when none could be started.
struct VirtualX {
  pid_t pid = -1;
  std::string display;
  VirtualX() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1400x1000x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    std::string number;
    char c;
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display = ":" + number;
  }
  ~VirtualX() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

struct Server {
  pid_t pid = -1;
  int link = -1, out = -1;
};

// A side that did not run, or died while it was measured, ends the benchmark: no figure is
// printed for it.
[[noreturn]] void fail(const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "window_bench: %s\n", why.c_str());
  std::exit(1);
}

// Whether the child is still running (one that has ended is reaped).
bool alive(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
}

Server start(const std::vector<std::string>& env) {
  std::fflush(stdout);
  int sv[2], out[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || ::pipe(out) != 0) return {};
  Server s;
  s.pid = ::fork();
  if (s.pid == 0) {
    ::dup2(sv[1], 3);
    ::dup2(out[1], 1);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    ::setenv("VORLIX_LINK", "fd:3", 1);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    ::execl(VORLIX_BIN, VORLIX_BIN, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(sv[1]);
  ::close(out[1]);
  s.link = sv[0];
  s.out = out[0];
  return s;
}

// Reads standard output until the text shows (or 10 s pass).
bool waitFor(const Server& s, const std::string& text) {
  std::string got;
  pollfd p{s.out, POLLIN, 0};
  while (got.find(text) == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    char buf[512];
    ssize_t n = ::read(s.out, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return got.find(text) != std::string::npos;
}

// Per cent of one core over the seconds, after two seconds for the start (or the switch) to
// settle: the window's first pictures are not idle time.
double idleCpu(const Server& s, int seconds) {
  ::sleep(2);
  long before = vx::bench::cpuTicks(s.pid);
  ::sleep(static_cast<unsigned>(seconds));
  long after = vx::bench::cpuTicks(s.pid);
  if (!alive(s.pid)) fail("the process measured (" + std::to_string(s.pid) + ") has died");
  return 100.0 * static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
         seconds;
}

// The resident set in MB and the number of threads of a process.
struct Footprint {
  double rssMb = 0;
  int threads = 0;
};

Footprint footprint(pid_t pid) {
  const long rss = vx::bench::statusKiB(pid, "VmRSS"),
             threads = vx::bench::statusKiB(pid, "Threads");
  if (!alive(pid) || rss <= 0 || threads <= 0)
    fail("the process measured (" + std::to_string(pid) + ") has died");
  return {.rssMb = static_cast<double>(rss) / 1024.0, .threads = static_cast<int>(threads)};
}

// Footprint and CPU of a process whose window redraws all the time.
struct Redraw {
  Footprint fp;
  double cpu = 0;
};

// Sends the board's palette changes to the server for the seconds (one every 4 ms: each
// changes every pixel of the picture), then measures.
Redraw serverRedraw(const Server& s, int seconds) {
  std::fflush(stdout);
  pid_t writer = ::fork();
  if (writer == 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 3);
    for (uint8_t level = 0; std::chrono::steady_clock::now() < end; level += 4) {
      // Set palette block: register 0 (the background) to a grey of this level.
      const unsigned char req[] = {0xFF, 3, 10, 3, 0, 0, 0, level, level, level};
      if (::write(s.link, req, sizeof req) != sizeof req) break;
      ::usleep(4000);
    }
    ::_exit(0);
  }
  Redraw r;
  r.cpu = idleCpu(s, seconds);
  r.fp = footprint(s.pid);
  ::waitpid(writer, nullptr, 0);
  return r;
}

// A plain SDL window of w x h that shows a 640 x 480 picture of 8-bit colours scaled to it,
// changing every frame, through its surface (no GL) or SDL's default renderer. Runs in a child
// until it is killed.
pid_t plainWindow(const std::string& display, bool renderer, int w, int h) {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setenv("DISPLAY", display.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  if (!renderer) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) ::_exit(1);
  SDL_Window* window = SDL_CreateWindow("plain", 0, 0, w, h, SDL_WINDOW_SHOWN);
  SDL_Renderer* r = renderer ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  SDL_Texture* t = renderer ? SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888,
                                                SDL_TEXTUREACCESS_STREAMING, 640, 480)
                            : nullptr;
  std::vector<uint8_t> picture(640 * 480, 0);
  uint32_t argb[256];
  for (uint32_t frame = 0;; ++frame) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
    for (uint32_t c = 0; c < 256; ++c) argb[c] = 0xFF000000u | ((c + frame) & 0xFF) * 0x010101u;
    if (renderer) {
      void* pixels = nullptr;
      int pitch = 0;
      SDL_LockTexture(t, nullptr, &pixels, &pitch);
      for (int y = 0; y < 480; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + y * pitch);
        for (int x = 0; x < 640; ++x) row[x] = argb[picture[y * 640 + x]];
      }
      SDL_UnlockTexture(t);
      SDL_RenderCopy(r, t, nullptr, nullptr);
      SDL_RenderPresent(r);
    } else {
      SDL_Surface* surface = SDL_GetWindowSurface(window);
      std::vector<int> columns(static_cast<size_t>(surface->w));
      for (int x = 0; x < surface->w; ++x) columns[static_cast<size_t>(x)] = x * 640 / surface->w;
      for (int y = 0; y < surface->h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                                y * surface->pitch);
        if (y > 0 && y * 480 / surface->h == (y - 1) * 480 / surface->h) {
          std::memcpy(row, reinterpret_cast<uint8_t*>(row) - surface->pitch, surface->w * 4u);
          continue;
        }
        const uint8_t* src = &picture[static_cast<size_t>(y * 480 / surface->h) * 640];
        for (int x = 0; x < surface->w; ++x) row[x] = argb[src[columns[static_cast<size_t>(x)]]];
      }
      SDL_UpdateWindowSurface(window);
    }
    SDL_Delay(16);
  }
}

Redraw plainRedraw(const std::string& display, bool renderer, int seconds) {
  pid_t pid = plainWindow(display, renderer, 1280, 960);
  Server s;
  s.pid = pid;
  Redraw r;
  r.cpu = idleCpu(s, seconds);
  r.fp = footprint(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return r;
}

void printRedraw(const char* what, const Redraw& r, const Redraw& limit) {
  std::printf("  %-34s %6.1f MB %5.2fx  %3d threads  %6.1f %% CPU %5.2fx\n", what, r.fp.rssMb,
              r.fp.rssMb / limit.fp.rssMb, r.fp.threads, r.cpu, r.cpu / limit.cpu);
}

// Opens graphics and takes the reply.
void initialiseGraphics(const Server& s) {
  const unsigned char init[] = {0xFF, 3, 1};
  (void)!::write(s.link, init, sizeof init);
  unsigned char reply[12];
  size_t got = 0;
  pollfd p{s.link, POLLIN, 0};
  while (got<sizeof reply&& ::poll(&p, 1, 5000)> 0) {
    ssize_t n = ::read(s.link, reply + got, sizeof reply - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
}

void stop(Server& s) {
  const unsigned char bytes[] = {0xFF, 0, 0};  // the stop request, exit code 0
  (void)!::write(s.link, bytes, sizeof bytes);
  ::waitpid(s.pid, nullptr, 0);
  ::close(s.link);
  ::close(s.out);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (seconds <= 0) seconds = 10;
  std::printf("idle CPU of the server, per cent of one core, over %d s each:\n", seconds);

  Server pipe = start({"VORLIX_VIDEO=none"});
  if (!waitFor(pipe, "Re-connecting...")) fail("the server on a pipe did not start");
  std::printf("  text screen on a pipe, no window      %6.2f %%\n", idleCpu(pipe, seconds));
  stop(pipe);

  VirtualX x;
  if (x.display.empty()) fail("Xvfb could not be started: no figures for the window");
  Server window = start(
      {"VORLIX_SCREEN=window", "VORLIX_VIDEO=window", "DISPLAY=" + x.display, "WAYLAND_DISPLAY="});
  if (!waitFor(window, "Re-connecting..."))
    fail("the server with VORLIX_SCREEN=window did not start");
  std::printf("  VORLIX_SCREEN=window, text mode       %6.2f %%\n", idleCpu(window, seconds));
  initialiseGraphics(window);
  std::printf("  VORLIX_SCREEN=window, graphics open   %6.2f %%\n", idleCpu(window, seconds));
  Footprint screen = footprint(window.pid);
  stop(window);
  std::printf("  (VORLIX_SCREEN=window with graphics open: %.1f MB resident, %d threads)\n",
              screen.rssMb, screen.threads);

  std::printf(
      "\na window of 1280 x 960 whose 640 x 480 picture changes all the time: resident set,\n"
      "threads and CPU over %d s (ratios to the plain window without GL, the same run):\n",
      seconds);
  Server video = start({"VORLIX_VIDEO=window", "DISPLAY=" + x.display, "WAYLAND_DISPLAY="});
  if (!waitFor(video, "Re-connecting..."))
    fail("the server with VORLIX_VIDEO=window did not start");
  initialiseGraphics(video);
  Redraw server = serverRedraw(video, seconds);
  stop(video);
  Redraw plain = plainRedraw(x.display, false, seconds);
  Redraw gl = plainRedraw(x.display, true, seconds);
  printRedraw("plain SDL window, its surface", plain, plain);
  printRedraw("plain SDL window, default renderer", gl, plain);
  printRedraw("VORLIX_VIDEO=window, graphics", server, plain);
  return 0;
}
