// Prints what link traffic and idling cost the real server: system calls per link byte
// Prints what link traffic and idling cost the real server: system calls per link byte
// (from /proc/PID/io), the CPU time an idle server uses, and the round trip of a small request
// through an exec: link and through a socket pair, each beside a minimal responder over the
// same kind of channel. Then the links without a
// descriptor (the link driver's device and the ISA adapter, through the tests' models): round
// trips of a small request at board delays of 0, 20, 100 and 300 us, and bytes each way, each
// beside a minimal host that spins on the same model in the same run (bench/polled_ports.h),
// with the system calls and I/O cycles per byte and what that comes to on a real ISA board.
// With --before DIR the servers of another build tree (DIR/vorlix, DIR/tests/vorlix_isa_model)
// run the same boards too.
//
//   link_bench [--before DIR] [--polled] [path-to-vorlix]
//   (the polled rows need a build with the tests: the models are in build/tests; --polled
//   runs only them)
//
// The exec: and socket round trips are clearest with every process on one core (taskset -c N
// link_bench): then they cost the switches between processes and not the wake-up of another
// core.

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

#include "bench/polled_ports.h"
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

namespace polled = vx::bench::polled;

// The rows of the links without a descriptor.
void polledRows(const std::string& self, const std::string& bin, const std::string& before) {
  const std::string driver = polled::driverModel(bin);
  const std::string isa =
      std::filesystem::path(bin).parent_path().string() + "/tests/vorlix_isa_model";
  if (!std::filesystem::exists(driver) || !std::filesystem::exists(isa)) {
    std::fprintf(stderr, "link_bench: %s and %s are built with the tests (VORLIX_TESTS=ON)\n",
                 driver.c_str(), isa.c_str());
    std::exit(1);
  }
  struct Build {
    const char* label;
    std::string vorlix, isaModel;
  };
  std::vector<Build> servers = {{"server", bin, isa}};
  if (!before.empty())
    servers.push_back({"before", before + "/vorlix", before + "/tests/vorlix_isa_model"});
  const polled::CallCosts costs = polled::measureCallCosts();
  constexpr double kCycleUs = 1.0;  // an ISA bus I/O cycle (an in or out to the adapter)
  std::printf(
      "\nlinks without a descriptor, through the tests' models; the peer is a minimal host that "
      "spins on the same model\n(system calls here, us: open %.2f, close %.2f, request %.2f, "
      "read %.2f, write %.2f, poll %.2f, timer %.2f;\n an ISA I/O cycle is taken as %.1f us)\n",
      costs.open, costs.close, costs.request, costs.read, costs.write, costs.poll, costs.timer,
      kCycleUs);
  const char* portName[] = {"driver's device", "ISA adapter"};
  for (polled::Port port : {polled::Port::device, polled::Port::isa}) {
    const int pi = port == polled::Port::device ? 0 : 1;
    const std::vector<std::string> rt = {"rt", "0", "20", "100", "300", "1500"};
    auto host = polled::run(port, polled::Host::minimal, self, "", driver, rt);
    std::vector<std::vector<polled::Measured>> got;
    for (const Build& s : servers)
      got.push_back(polled::run(port, polled::Host::server, self,
                                port == polled::Port::device ? s.vorlix : s.isaModel, driver, rt));
    std::printf(
        "  small request round trip through the %s (us per request; calls, cycles per "
        "request)\n",
        portName[pi]);
    for (size_t r = 0; r < host.size(); ++r) {
      const polled::Measured& h = host[r];
      std::printf("    board delay %3s us: minimal host %7.1f us (%4.1f calls, %4.1f cycles)",
                  h.name.c_str() + 2, 1e6 * h.seconds / h.n, double(h.calls) / h.n,
                  double(h.cycles) / h.n);
      for (size_t k = 0; k < servers.size(); ++k) {
        if (r >= got[k].size()) continue;
        const polled::Measured& m = got[k][r];
        std::printf("  %s %7.1f us (%4.1f calls, %4.1f cycles) %5.2fx", servers[k].label,
                    1e6 * m.seconds / m.n, double(m.calls) / m.n, double(m.cycles) / m.n,
                    m.seconds / h.seconds);
      }
      std::printf("\n");
    }
    char dir[] = "/tmp/vorlix-down-XXXXXX";
    if (!mkdtemp(dir)) return;
    const std::string file = std::string(dir) + "/data";
    const long size = 32768;
    {
      std::ofstream f(file, std::ios::binary);
      std::string block(size + 4000, 'x');
      f << block;
    }
    for (const char* way : {"up", "down"}) {
      std::vector<std::string> args = {way, std::to_string(size)};
      if (std::string(way) == "down") args.push_back(file);
      auto show = [&](const char* label, const polled::Measured& m, double peer) {
        const double bytes = double(std::string(way) == "up" ? m.bytesIn : m.bytesOut);
        const double perByte = m.seconds / double(m.n);
        const double calls = double(m.calls) / bytes, cycles = double(m.cycles) / bytes;
        // On a real board that keeps up, a byte takes a status look and the data register's
        // cycle; the driver's status requests are one cycle more each. The looks at a status
        // that the model's board had not set yet are not needed there.
        const double needed = 2 * bytes + (port == polled::Port::device ? double(m.requests) : 0);
        polled::Measured busy = m;
        busy.polls = 0;  // the waits' looks at the keys while the model's board was slow
        const double projectedUs = needed * kCycleUs + costs.of(busy);
        std::printf(
            "      %-13s %7.1f KB/s %6.2f us/byte  %5.2f calls/byte %5.2f cycles/byte  projected "
            "%6.1f KB/s",
            label, 1e-3 * double(m.n) / m.seconds, 1e6 * perByte, calls, cycles,
            1e3 * bytes / projectedUs);
        if (peer > 0) std::printf("  %5.2fx the minimal host's time", perByte / peer);
        std::printf("\n");
      };
      std::printf("    %ld bytes %s the board through the %s:\n", size,
                  std::string(way) == "up" ? "from" : "to", portName[pi]);
      polled::Measured h = polled::run(port, polled::Host::minimal, self, "", driver, args)[0];
      show("minimal host", h, 0);
      for (const Build& s : servers) {
        polled::Measured m =
            polled::run(port, polled::Host::server, self,
                        port == polled::Port::device ? s.vorlix : s.isaModel, driver, args)[0];
        show(s.label, m, h.seconds / double(h.n));
      }
    }
    std::filesystem::remove_all(dir);
  }
  std::printf(
      "  (projected: the bytes per second on a real ISA board that keeps up: two I/O cycles a "
      "byte and one per status request\n   at %.1f us each, plus the host's system calls at the "
      "costs above but for the polls of its waits, which\n   a board that keeps up needs none "
      "of; the model's own cost is left out)\n",
      kCycleUs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--exec-board") return execBoard(argv[2]);
  if (argc > 1 && std::string(argv[1]) == "--board") polled::runBoard(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--host") polled::runHost(argc, argv);
  std::string before;
  bool onlyPolled = false;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] == '-'; ++arg) {
    if (std::string(argv[arg]) == "--before" && arg + 1 < argc)
      before = argv[++arg];
    else if (std::string(argv[arg]) == "--polled")
      onlyPolled = true;
  }
  const char* bin = arg < argc ? argv[arg] : VORLIX_BIN;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  if (onlyPolled) {
    polledRows(self, bin, before);
    return 0;
  }

  // A small request's round trip: through the server over exec: (two pipes) and over a
  // socket pair (fd:), each beside a minimal responder over the same channel.
  {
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
  polledRows(self, bin, before);
  return 0;
}
