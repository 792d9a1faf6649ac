// Prints what the real server costs while the board is silent and nobody types, as a share of
// one core, on links without a descriptor to sleep on (the Linux link driver's device, through
// the tests' model of the driver; the ISA adapter, through the tests' register model), which
// the server looks at every few milliseconds while they are silent, and on a socket link, which it
// sleeps on; next to the machine's limit for a look every millisecond: a process that does nothing
// but sleep 1 ms at a time. Then, on the two links without a descriptor, how long a small request
// takes that the board makes after 1 s and after 10 s of silence, beside a minimal host that spins
// on the same model (bench/polled_ports.h): the difference is how late the server saw the first
// byte. With --before DIR the servers of another build tree (DIR/vorlix,
// DIR/tests/vorlix_isa_model) are measured too.
//
//   idle_bench [--before DIR] [seconds]   (needs a build with the tests: the models are in
//   build/tests)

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
#include <thread>
#include <utility>
#include <vector>

#include "bench/polled_ports.h"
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
  namespace polled = vx::bench::polled;
  if (argc > 1 && std::string(argv[1]) == "--board") polled::runBoard(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--host") polled::runHost(argc, argv);
  std::string before;
  int arg = 1;
  if (arg + 1 < argc && std::string(argv[arg]) == "--before") {
    before = argv[arg + 1];
    arg += 2;
  }
  double seconds = arg < argc ? std::atof(argv[arg]) : 3.0;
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
  double beforeDriver = -1, beforeIsa = -1;
  if (!before.empty()) {
    beforeDriver = idleServer(before + "/vorlix",
                              {{"LD_PRELOAD", driver},
                               {"VORLIX_LINK", device},
                               {"VORLIX_LINKDRIVER_PATH", device},
                               {"VORLIX_LINKDRIVER_BOARD", "cat >/dev/null"}},
                              -1, seconds);
    beforeIsa =
        idleServer(before + "/tests/vorlix_isa_model",
                   {{"VORLIX_LINK", "b004"}, {"VORLIX_ISA_BOARD", "cat >/dev/null"}}, -1, seconds);
  }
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
  if (!before.empty()) {
    std::printf("  %-40s %7.3f%%  %5.2fx the limit\n", "before: link driver's device", beforeDriver,
                beforeDriver / limit);
    std::printf("  %-40s %7.3f%%  %5.2fx the limit\n", "before: ISA adapter", beforeIsa,
                beforeIsa / limit);
  }
  std::printf("  %-40s %7.3f%%\n", "socket link (sleeps on the descriptor)", onSocket);
  std::printf("  %-40s %7.3f%%\n", "sleeping 1 ms at a time, nothing else", limit);

  // The first request after a silence, on every host at once (they sleep most of the time).
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  struct Run {
    const char* label;
    polled::Port port;
    polled::Host host;
    std::string server;
    std::vector<polled::Measured> after1, after10;
  };
  std::vector<Run> runs;
  for (polled::Port port : {polled::Port::device, polled::Port::isa}) {
    const bool dev = port == polled::Port::device;
    runs.push_back({"minimal host", port, polled::Host::minimal, "", {}, {}});
    runs.push_back({"server", port, polled::Host::server, dev ? bin : isa, {}, {}});
    if (!before.empty())
      runs.push_back({"before",
                      port,
                      polled::Host::server,
                      dev ? before + "/vorlix" : before + "/tests/vorlix_isa_model",
                      {},
                      {}});
  }
  std::vector<std::thread> threads;
  for (Run& r : runs)
    threads.emplace_back([&r, &self, &driver] {
      r.after1 = polled::run(r.port, r.host, self, r.server, driver, {"late", "1", "5"});
      r.after10 = polled::run(r.port, r.host, self, r.server, driver, {"late", "10", "3"});
    });
  for (std::thread& t : threads) t.join();
  auto mean = [](const std::vector<polled::Measured>& v) {
    double sum = 0;
    for (const polled::Measured& m : v) sum += m.seconds;
    return 1e3 * sum / static_cast<double>(v.size());
  };
  auto most = [](const std::vector<polled::Measured>& v) {
    double top = 0;
    for (const polled::Measured& m : v) top = std::max(top, m.seconds);
    return 1e3 * top;
  };
  std::printf(
      "small request after a silence, ms from the request to its reply (mean and most of 5 "
      "after 1 s and of 3 after 10 s;\nthe limit is the minimal host's, measured at the same "
      "time)\n");
  for (const Run& r : runs) {
    const Run* peer = nullptr;
    for (const Run& p : runs)
      if (p.port == r.port && p.host == polled::Host::minimal) peer = &p;
    std::printf("  %-16s %-13s after 1 s %6.3f ms (most %6.3f), after 10 s %6.3f ms (most %6.3f)",
                r.port == polled::Port::device ? "driver's device" : "ISA adapter", r.label,
                mean(r.after1), most(r.after1), mean(r.after10), most(r.after10));
    if (peer != &r)
      std::printf("  (first byte seen %.3f and %.3f ms later than the minimal host)",
                  mean(r.after1) - mean(peer->after1), mean(r.after10) - mean(peer->after10));
    std::printf("\n");
  }
  return 0;
}
