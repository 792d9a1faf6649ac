// Prints what link traffic and idling cost the real server: system calls per link byte
// (from /proc/PID/io), the CPU time an idle server uses, and the round trip of a small request
// through an exec: link and through a socket pair, each beside a minimal responder over the
// same kind of channel.
//
//   link_bench [path-to-vorlix]
//
// The round trips are clearest with every process on one core (taskset -c N link_bench): then
// they cost the switches between processes and not the wake-up of another core.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/proc_stats.h"

namespace {

struct Server {
  pid_t pid = -1;
  int link = -1;
};

Server start(const char* bin) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  Server s;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(sv[1], 3);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    setenv("VORLIX_LINK", "fd:3", 1);
    setenv("VORLIX_VIDEO", "none", 1);
    execl(bin, bin, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  s.link = sv[0];
  return s;
}

long procField(pid_t pid, const char* file, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
  std::string k;
  long v;
  while (f >> k >> v)
    if (k == key) return v;
  return -1;
}

void stop(Server& s) {
  unsigned char bye[] = {0xFF, 0, 0};
  [[maybe_unused]] ssize_t n = write(s.link, bye, 3);
  waitpid(s.pid, nullptr, 0);
  close(s.link);
}

double seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// A small request with a reply: the close of a handle that is not open (7 bytes), answered
// by its error code (4 bytes).
constexpr unsigned char kClose[] = {0xFF, 1, 7, 99, 0, 0, 0};
constexpr size_t kReply = 4;
constexpr int kTrips = 20000;

bool fullWrite(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool fullRead(int fd, unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Microseconds per round trip of kTrips requests, writing to `out` and reading from `in`; a
// negative figure when the other side went away.
double roundTrips(int in, int out) {
  unsigned char reply[kReply];
  auto a = std::chrono::steady_clock::now();
  for (int i = 0; i < kTrips; ++i)
    if (!fullWrite(out, kClose, sizeof kClose) || !fullRead(in, reply, kReply)) return -1;
  return seconds(a) * 1e6 / kTrips;
}

// A minimal responder: reads each request whole and answers it, until the channel closes
// (the other side's descriptors `ours` and `ours2` closed in it, so that it sees the end).
pid_t startResponder(int in, int out, int ours, int ours2) {
  pid_t pid = fork();
  if (pid == 0) {
    close(ours);
    if (ours2 != ours) close(ours2);
    unsigned char request[sizeof kClose], reply[kReply] = {};
    while (fullRead(in, request, sizeof request) && fullWrite(out, reply, kReply)) {
    }
    _exit(0);
  }
  return pid;
}

// The same round trips against the minimal responder over two pipes or over a socket pair.
double responderTrips(bool socket) {
  int in, out, theirIn, theirOut;
  if (socket) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
    in = out = sv[0];
    theirIn = theirOut = sv[1];
  } else {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return -1;
    out = down[1];
    theirIn = down[0];
    theirOut = up[1];
    in = up[0];
  }
  pid_t pid = startResponder(theirIn, theirOut, in, out);
  close(theirIn);
  if (theirOut != theirIn) close(theirOut);
  double us = roundTrips(in, out);
  close(in);
  if (out != in) close(out);
  waitpid(pid, nullptr, 0);
  return us;
}

// The board end of an exec: link (this program started again by the server): the round
// trips, with the figure written to `result`, then the end of the session.
int execBoard(const char* result) {
  double us = roundTrips(0, 1);
  if (FILE* f = std::fopen(result, "w")) {
    std::fprintf(f, "%f\n", us);
    std::fclose(f);
  }
  unsigned char bye[] = {0xFF, 0, 0};
  fullWrite(1, bye, 3);
  return 0;
}

// Microseconds per round trip through the server over an exec: link to this program.
double execTrips(const char* bin, const char* self) {
  char dir[] = "/tmp/vorlix-link-bench-XXXXXX";
  if (!mkdtemp(dir)) return -1;
  std::string result = std::string(dir) + "/trips";
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    setenv("VORLIX_LINK", ("exec:" + std::string(self) + " --exec-board " + result).c_str(), 1);
    setenv("VORLIX_VIDEO", "none", 1);
    execl(bin, bin, static_cast<char*>(nullptr));
    _exit(127);
  }
  waitpid(pid, nullptr, 0);
  double us = -1;
  if (FILE* f = std::fopen(result.c_str(), "r")) {
    if (std::fscanf(f, "%lf", &us) != 1) us = -1;
    std::fclose(f);
  }
  std::remove(result.c_str());
  rmdir(dir);
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--exec-board") return execBoard(argv[2]);
  const char* bin = argc > 1 ? argv[1] : VORLIX_BIN;

  // A small request's round trip: through the server over exec: (two pipes) and over a
  // socket pair (fd:), each beside a minimal responder over the same channel.
  {
    std::string self = std::filesystem::canonical("/proc/self/exe").string();
    double exec = execTrips(bin, self.c_str());
    Server s = start(bin);
    double sock = roundTrips(s.link, s.link);
    stop(s);
    double pipes = responderTrips(false), pair = responderTrips(true);
    if (exec < 0 || sock < 0 || pipes < 0 || pair < 0) {
      std::fprintf(stderr,
                   "link_bench: a round-trip side did not run (exec: %.2f, fd: %.2f, "
                   "pipe responder %.2f, socket responder %.2f)\n",
                   exec, sock, pipes, pair);
      return 1;
    }
    std::printf(
        "round trip of a small request, exec: link (two pipes): %.2f us; a minimal "
        "responder over two pipes: %.2f us (%.2fx)\n",
        exec, pipes, exec / pipes);
    std::printf(
        "round trip of a small request, fd: link (a socket pair): %.2f us; a minimal "
        "responder over a socket pair: %.2f us (%.2fx)\n",
        sock, pair, sock / pair);
  }

  // Idle: a server with nothing to do for three seconds.
  {
    Server s = start(bin);
    usleep(300000);
    long t0 = vx::bench::cpuTicks(s.pid);
    auto a = std::chrono::steady_clock::now();
    sleep(3);
    long t1 = vx::bench::cpuTicks(s.pid);
    double wall = seconds(a);
    double cpu = static_cast<double>(t1 - t0) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::printf("idle server: %.3f s of CPU in %.2f s (%.2f%% of a core)\n", cpu, wall,
                100.0 * cpu / wall);
    stop(s);
  }

  // Link input taken byte by byte: a payload of 1 MiB that the server reads and drops, sent
  // in one piece and also as single-byte writes.
  for (int chunk : {1 << 20, 1}) {
    Server s = start(bin);
    usleep(300000);
    const int n = chunk == 1 ? 20000 : 1 << 20;
    long r0 = procField(s.pid, "io", "syscr:");
    std::vector<unsigned char> msg = {0xFF,
                                      4,
                                      static_cast<unsigned char>(n),
                                      static_cast<unsigned char>(n >> 8),
                                      static_cast<unsigned char>(n >> 16),
                                      0};
    msg.resize(msg.size() + static_cast<size_t>(n), 0x55);
    msg.push_back(0xFF);
    msg.push_back(5);  // a second request, so that the first is known to be done
    msg.insert(msg.end(), {0, 0, 0, 0});
    auto a = std::chrono::steady_clock::now();
    for (size_t off = 0; off < msg.size();) {
      size_t len = std::min(static_cast<size_t>(chunk), msg.size() - off);
      ssize_t w = write(s.link, msg.data() + off, len);
      if (w > 0) off += static_cast<size_t>(w);
    }
    usleep(200000);
    long r1 = procField(s.pid, "io", "syscr:");
    std::printf("link input, %d bytes in writes of %d: %.2f s, %.4f read calls per byte\n", n,
                chunk, seconds(a), static_cast<double>(r1 - r0) / n);
    stop(s);
  }
  return 0;
}
