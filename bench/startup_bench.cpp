// Prints what a server that opens no window costs to start: the time from its start to the
// reply of its first request, the shared libraries it has mapped and its resident set then,
// beside a minimal responder (this program started again with --respond: a C++ program that
// answers the same request) in the same run. The server runs as on a desktop, with a display
// named (DISPLAY), where graphics would show in a window, and is asked nothing of graphics.
//
//   startup_bench [path-to-vorlix ...]   (each server given gets a row: before and after)
//
// On a busy machine the times are steadier with every process on one core (taskset -c N).

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/proc_stats.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fixed answer: a request of three bytes, answered by a word (67).
constexpr uint8_t kRequest[] = {0xFF, 1, 15};

bool readExactly(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    pollfd w{fd, POLLIN, 0};
    if (::poll(&w, 1, 10000) <= 0) return false;
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

[[noreturn]] void respond() {
  uint8_t request[sizeof kRequest];
  const uint8_t reply[4] = {67, 0, 0, 0};
  while (readExactly(3, request, sizeof request))
    if (request[1] == 0 || ::write(3, reply, sizeof reply) != sizeof reply) break;
  _exit(0);
}

struct Start {
  double ms = -1;  // to the first reply
  int libraries = 0;
  double rssMiB = 0;
};

// The shared libraries (.so files) a process has mapped.
int mappedLibraries(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(in, line)) {
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string file = line.substr(slash);
    if (file.find(".so") != std::string::npos) files.insert(file);
  }
  return static_cast<int>(files.size());
}

// One start of `program` (with `arg`, or none) on a socket pair as descriptor 3.
Start startOnce(const char* program, const char* arg) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {};
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(sv[1], 3);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::setenv("VORLIX_LINK", "fd:3", 1);
    ::setenv("DISPLAY", ":97531", 1);
    ::unsetenv("VORLIX_VIDEO");
    ::unsetenv("WAYLAND_DISPLAY");
    ::execl(program, program, arg, static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(sv[1]);
  Start s;
  uint8_t reply[4];
  if (::write(sv[0], kRequest, sizeof kRequest) == sizeof kRequest &&
      readExactly(sv[0], reply, sizeof reply) && reply[0] == 67) {
    s.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    s.libraries = mappedLibraries(pid);
    s.rssMiB = static_cast<double>(vx::bench::statusKiB(pid, "VmRSS")) / 1024.0;
  }
  const uint8_t stop[3] = {0xFF, 0, 0};
  (void)!::write(sv[0], stop, sizeof stop);
  ::waitpid(pid, nullptr, 0);
  ::close(sv[0]);
  return s;
}

// The medians of several starts; fails the benchmark when one did not answer.
Start medianStart(const char* program, const char* arg) {
  constexpr int kRuns = 21;
  std::vector<Start> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(startOnce(program, arg));
    if (runs.back().ms < 0 || runs.back().rssMiB <= 0) {
      std::fprintf(stderr, "startup_bench: %s did not answer its first request\n", program);
      std::exit(1);
    }
  }
  auto median = [&](auto field) {
    std::vector<double> v;
    for (const Start& s : runs) v.push_back(field(s));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {.ms = median([](const Start& s) { return s.ms; }),
          .libraries = static_cast<int>(median([](const Start& s) { return s.libraries; })),
          .rssMiB = median([](const Start& s) { return s.rssMiB; })};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--respond") respond();
  std::vector<const char*> servers(argv + 1, argv + argc);
  if (servers.empty()) servers.push_back(VORLIX_BIN);
  const std::string self = "/proc/self/exe";
  char path[4096];
  ssize_t n = ::readlink(self.c_str(), path, sizeof path - 1);
  if (n <= 0) return 1;
  path[n] = 0;
  const Start limit = medianStart(path, "--respond");
  std::printf("start to the first reply, median of 21 starts, beside a minimal responder:\n");
  std::printf("  %-44s %7.2f ms  %3d libraries  %5.1f MiB resident\n", "minimal responder",
              limit.ms, limit.libraries, limit.rssMiB);
  for (const char* server : servers) {
    const Start s = medianStart(server, nullptr);
    std::printf("  %-44s %7.2f ms  %3d libraries  %5.1f MiB resident  (%.2fx the time)\n", server,
                s.ms, s.libraries, s.rssMiB, s.ms / limit.ms);
  }
  return 0;
}
