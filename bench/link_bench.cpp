// Prints what link traffic and idling cost the real server: system calls per link byte
// (from /proc/PID/io) and the CPU time an idle server uses.
//
//   link_bench [path-to-vorlix]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
  const char* bin = argc > 1 ? argv[1] : VORLIX_BIN;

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
