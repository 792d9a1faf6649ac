// Prints what the real server costs while the board is silent and nobody types, as a share of
// one core, on links without a descriptor to sleep on (the Linux link driver's device, through
// the tests' model of the driver; the ISA adapter, through the tests' register model), which
// the server looks at every millisecond, and on a socket link, which it sleeps on; next to the
// machine's limit for a look every millisecond: a process that does nothing but sleep 1 ms at
// a time.
//
//   idle_bench [seconds]   (needs a build with the tests: the models are in build/tests)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/proc_stats.h"

namespace {

using Clock = std::chrono::steady_clock;

// The share of a core that `pid` takes over `seconds`.
double share(pid_t pid, double seconds) {
  long long before = vx::bench::cpuMicros(pid);
  auto start = Clock::now();
  usleep(static_cast<useconds_t>(seconds * 1e6));
  long long used = vx::bench::cpuMicros(pid) - before;
  double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  return 100.0 * static_cast<double>(used) / elapsed;
}

// The server with these settings, idle: standard input a pipe kept open, output discarded.
double idleServer(const std::string& program,
                  const std::vector<std::pair<std::string, std::string>>& env, int linkFd,
                  double seconds) {
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (linkFd >= 0) dup2(linkFd, 3);
    setenv("VORLIX_VIDEO", "none", 1);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  usleep(500000);  // its start is no part of the idle
  double s = share(pid, seconds);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(in[1]);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const std::string bin = VORLIX_BIN;
  const std::string tests = std::filesystem::path(bin).parent_path().string() + "/tests";
  const std::string driver = tests + "/libvorlix_link_driver.so", isa = tests + "/vorlix_isa_model";
  if (!std::filesystem::exists(driver) || !std::filesystem::exists(isa)) {
    std::fprintf(stderr, "idle_bench: %s and %s are built with the tests (VORLIX_TESTS=ON)\n",
                 driver.c_str(), isa.c_str());
    return 1;
  }

  // The machine's limit: a look every millisecond and nothing else.
  pid_t sleeper = fork();
  if (sleeper == 0) {
    for (;;) poll(nullptr, 0, 1);
  }
  usleep(200000);
  double limit = share(sleeper, seconds);
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);

  char dir[] = "/tmp/vorlix-idle-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string device = std::string(dir) + "/link0";
  std::ofstream(device).close();
  double onDriver = idleServer(bin,
                               {{"LD_PRELOAD", driver},
                                {"VORLIX_LINK", device},
                                {"VORLIX_LINKDRIVER_PATH", device},
                                {"VORLIX_LINKDRIVER_BOARD", "cat >/dev/null"}},
                               -1, seconds);
  double onIsa = idleServer(isa, {{"VORLIX_LINK", "b004"}, {"VORLIX_ISA_BOARD", "cat >/dev/null"}},
                            -1, seconds);
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  double onSocket = idleServer(bin, {{"VORLIX_LINK", "fd:3"}}, sv[1], seconds);
  close(sv[0]);
  close(sv[1]);
  std::filesystem::remove_all(dir);

  std::printf("idle server, share of one core over %.1f s (a look every ms costs %.3f%% here)\n",
              seconds, limit);
  std::printf("  %-40s %7.3f%%  %5.2fx the limit\n", "link driver's device (model)", onDriver,
              onDriver / limit);
  std::printf("  %-40s %7.3f%%  %5.2fx the limit\n", "ISA adapter (register model)", onIsa,
              onIsa / limit);
  std::printf("  %-40s %7.3f%%\n", "socket link (sleeps on the descriptor)", onSocket);
  std::printf("  %-40s %7.3f%%\n", "sleeping 1 ms at a time, nothing else", limit);
  return 0;
}
