#pragma once
// The two links without a descriptor to sleep on, as the benchmarks run them: the Linux link
// driver's device (the tests' model of the driver, preloaded) and the ISA adapter (the server
// built with the tests' register model). Behind either model runs a board, which is the
// benchmark program itself started again with --board: it makes requests, times them and
// writes what it measured, with the model's counts (tests/models/link_counts.h), to a file.
// Each board is served by the real server and by a minimal host that spins on the same model
// (the program again, with --host): it looks at the status without ever sleeping, reads the
// bytes that a request's layout says are due with plain one-byte reads, writes its replies a
// byte at a time as the driver's and the adapter's registers take them, and does only the
// requests the boards make.
//
// The boards (argv after --board: result file, counts file, scenario, its numbers):
//   rt DELAY_US... : 400 small requests with a reply (EXE fixed answer) at each board delay,
//                    the board spinning DELAY_US between a reply and its next request
//   up N           : N bytes from the board (a counted payload the host drops)
//   down N FILE    : N bytes to the board (reads of FILE, 2000 bytes at a time)
//   late S COUNT   : COUNT small requests, each after S seconds of silence
// Each ends the host with the stop request.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/models/isa_adapter.h"
#include "tests/models/link_counts.h"

namespace vx::bench::polled {

using vxmodel::LinkCounts;

inline double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "polled ports: %s\n", what.c_str());
  std::exit(1);
}

inline LinkCounts readCounts(const std::string& path) {
  LinkCounts c{};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t n = ::pread(fd, &c, sizeof c, 0);
    ::close(fd);
  }
  return c;
}

inline LinkCounts operator-(const LinkCounts& a, const LinkCounts& b) {
  return {a.opens - b.opens,       a.closes - b.closes, a.requests - b.requests,
          a.reads - b.reads,       a.writes - b.writes, a.polls - b.polls,
          a.timers - b.timers,     a.others - b.others, a.bytesIn - b.bytesIn,
          a.bytesOut - b.bytesOut, a.cycles - b.cycles};
}

inline void putWord(std::vector<uint8_t>& b, int32_t v) {
  for (int k = 0; k < 4; ++k)
    b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
}

// ---- the board ---------------------------------------------------------------------------

class Board {
 public:
  Board(std::string result, std::string counts)
      : result_(std::move(result)), counts_(std::move(counts)) {}

  void send(const std::vector<uint8_t>& b) {
    for (size_t off = 0; off < b.size();) {
      ssize_t w = ::write(1, b.data() + off, b.size() - off);
      if (w <= 0) std::exit(1);
      off += static_cast<size_t>(w);
    }
  }
  void receive(uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t r = ::read(0, p, n);
      if (r <= 0) std::exit(1);
      p += r;
      n -= static_cast<size_t>(r);
    }
  }
  int32_t word() {
    uint8_t b[4];
    receive(b, 4);
    return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
  }
  void fixedAnswer() {
    send({0xFF, 1, 15});
    if (word() != 67) fail("the board got a wrong fixed answer");
  }
  static void spin(long us) {
    const double end = nowSeconds() + static_cast<double>(us) * 1e-6;
    while (nowSeconds() < end) {
    }
  }
  // A line of the result: a name, the seconds, what the model counted meanwhile, and a count.
  void note(const std::string& name, double seconds, const LinkCounts& c, long n) {
    std::ofstream out(result_, std::ios::app);
    out << name << ' ' << seconds << ' ' << c.calls() << ' ' << c.cycles << ' ' << c.bytesIn << ' '
        << c.bytesOut << ' ' << n << ' ' << c.opens << ' ' << c.closes << ' ' << c.requests << ' '
        << c.reads << ' ' << c.writes << ' ' << c.polls << ' ' << c.timers << ' ' << c.others
        << '\n';
  }
  LinkCounts counts() const { return readCounts(counts_); }
  [[noreturn]] void stopHost() {
    send({0xFF, 0, 0});
    uint8_t b;
    while (::read(0, &b, 1) > 0) {
    }
    std::exit(0);
  }

 private:
  std::string result_, counts_;
};

[[noreturn]] inline void runBoard(int argc, char** argv) {
  // argv: --board RESULT COUNTS SCENARIO ...
  if (argc < 5) fail("--board RESULT COUNTS SCENARIO ...");
  Board b(argv[2], argv[3]);
  const std::string scenario = argv[4];
  for (int i = 0; i < 20; ++i) b.fixedAnswer();  // the host has started and is warm
  if (scenario == "rt") {
    for (int i = 5; i < argc; ++i) {
      const long delay = std::atol(argv[i]);
      const int n = 400;
      for (int k = 0; k < 10; ++k) {
        b.fixedAnswer();
        Board::spin(delay);
      }
      LinkCounts c0 = b.counts();
      double t0 = nowSeconds();
      for (int k = 0; k < n; ++k) {
        b.fixedAnswer();
        Board::spin(delay);
      }
      double t = nowSeconds() - t0;
      b.note("rt" + std::to_string(delay), t, b.counts() - c0, n);
    }
  } else if (scenario == "up" && argc > 5) {
    const int32_t n = std::atoi(argv[5]);
    std::vector<uint8_t> msg = {0xFF, 4};
    putWord(msg, n);
    msg.resize(msg.size() + static_cast<size_t>(n), 0x55);
    LinkCounts c0 = b.counts();
    double t0 = nowSeconds();
    b.send(msg);
    b.fixedAnswer();  // the payload has been taken
    double t = nowSeconds() - t0;
    b.note("up", t, b.counts() - c0, n);
  } else if (scenario == "down" && argc > 6) {
    const long n = std::atol(argv[5]);
    const std::string name = argv[6];
    std::vector<uint8_t> open = {0xFF, 1, 0};
    putWord(open, static_cast<int32_t>(name.size()));
    open.insert(open.end(), name.begin(), name.end());
    putWord(open, 3);
    b.send(open);
    int32_t h = b.word();
    if (b.word() != 0) fail("the board cannot open " + name);
    std::vector<uint8_t> read = {0xFF, 1, 13};
    putWord(read, h);
    putWord(read, 2000);
    std::vector<uint8_t> data(4000);
    LinkCounts c0 = b.counts();
    double t0 = nowSeconds();
    long done = 0;
    while (done < n) {
      b.send(read);
      int32_t got = b.word();
      if (got <= 0 || got > 2000) fail("the board's read came to an early end");
      b.receive(data.data(), static_cast<size_t>(got));
      b.word();
      done += got;
    }
    double t = nowSeconds() - t0;
    b.note("down", t, b.counts() - c0, done);
  } else if (scenario == "late" && argc > 6) {
    const double silence = std::atof(argv[5]);
    const int n = std::atoi(argv[6]);
    for (int k = 0; k < n; ++k) {
      usleep(static_cast<useconds_t>(silence * 1e6));
      double t0 = nowSeconds();
      b.fixedAnswer();
      b.note("late", nowSeconds() - t0, LinkCounts{}, 1);
    }
  } else {
    fail("unknown board " + scenario);
  }
  b.stopHost();
}

// ---- the minimal host --------------------------------------------------------------------

// The adapter as the minimal host reaches it.
struct HostPort {
  virtual ~HostPort() = default;
  virtual bool readable() = 0;      // a look at the input status
  virtual uint8_t take() = 0;       // a byte that is due, waited for without a sleep
  virtual void put(uint8_t b) = 0;  // a byte to the board, once it can take it
};

// The driver's device: the status through LINKREADABLE (with the device opened again after a
// transfer, as the driver's requests fail after one), due bytes with one-byte reads.
class DeviceHostPort : public HostPort {
 public:
  explicit DeviceHostPort(std::string path) : path_(std::move(path)) { open(); }
  bool readable() override {
    if (used_) {
      ::close(fd_);
      open();
    }
    return ::ioctl(fd_, 0x0008, 0) == 1;
  }
  uint8_t take() override {
    uint8_t b = 0;
    while (::read(fd_, &b, 1) != 1) {
    }
    used_ = true;
    return b;
  }
  void put(uint8_t b) override {
    while (::write(fd_, &b, 1) != 1) {
    }
    used_ = true;
  }

 private:
  void open() {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) fail("the minimal host cannot open " + path_);
    used_ = false;
  }
  std::string path_;
  int fd_ = -1;
  bool used_ = false;
};

// The ISA adapter's registers at 0x150.
class IsaHostPort : public HostPort {
 public:
  bool readable() override { return adapter_.in(0x152) & 1; }
  uint8_t take() override {
    while (!(adapter_.in(0x152) & 1)) {
    }
    return adapter_.in(0x150);
  }
  void put(uint8_t b) override {
    while (!(adapter_.in(0x153) & 1)) {
    }
    adapter_.out(0x151, b);
  }

 private:
  vxmodel::IsaAdapter adapter_;
};

[[noreturn]] inline void serveMinimal(HostPort& port) {
  auto word = [&] {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(port.take()) << (8 * k);
    return static_cast<int32_t>(v);
  };
  auto putWordTo = [&](int32_t v) {
    for (int k = 0; k < 4; ++k) port.put(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
  };
  std::vector<char> buffer(2000);
  for (;;) {
    while (!port.readable()) {
    }
    if (port.take() != 0xFF) continue;  // text: dropped
    switch (port.take()) {
      case 0:
        std::exit(port.take());
      case 1:
        switch (port.take()) {
          case 15:
            putWordTo(67);
            break;
          case 0: {
            int32_t n = word();
            std::string name;
            for (int32_t i = 0; i < n; ++i) name.push_back(static_cast<char>(port.take()));
            word();  // the access
            int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            putWordTo(fd < 0 ? 0 : fd + 100);
            putWordTo(fd < 0 ? errno : 0);
            break;
          }
          case 13: {
            int fd = word() - 100;
            int32_t count = word();
            if (count > 2000) count = 2000;
            ssize_t r = ::read(fd, buffer.data(), static_cast<size_t>(count));
            if (r < 0) r = 0;
            putWordTo(static_cast<int32_t>(r));
            for (ssize_t i = 0; i < r; ++i) port.put(static_cast<uint8_t>(buffer[i]));
            putWordTo(0);
            break;
          }
          default:
            fail("the minimal host got an EXE request it does not know");
        }
        break;
      case 4: {
        int32_t n = word();
        for (int32_t i = 0; i < n; ++i) port.take();
        break;
      }
      default:
        fail("the minimal host got a request it does not know");
    }
  }
}

// argv: --host device PATH | --host isa
[[noreturn]] inline void runHost(int argc, char** argv) {
  if (argc > 3 && std::string(argv[2]) == "device") {
    DeviceHostPort port(argv[3]);
    serveMinimal(port);
  }
  if (argc > 2 && std::string(argv[2]) == "isa") {
    IsaHostPort port;
    serveMinimal(port);
  }
  fail("--host device PATH | --host isa");
}

// ---- running a board against a host ------------------------------------------------------

struct Builds {
  std::string vorlix, isaModel;  // the server on either link
};

// Where the models are: beside the server, in the build's tests folder.
inline std::string driverModel(const std::string& vorlix) {
  return std::filesystem::path(vorlix).parent_path().string() + "/tests/libvorlix_link_driver.so";
}

enum class Port { device, isa };
enum class Host { server, minimal };

// One line of a board's result.
struct Measured {
  std::string name;
  double seconds = 0;
  long long calls = 0, cycles = 0, bytesIn = 0, bytesOut = 0;
  long n = 0;
  long long opens = 0, closes = 0, requests = 0, reads = 0, writes = 0, polls = 0, timers = 0,
            others = 0;
};

// Runs the board `args` behind the port, served by the host; what the board measured. The
// driver's model is always the one of the current build (`driver`).
inline std::vector<Measured> run(Port port, Host host, const std::string& self,
                                 const std::string& server, const std::string& driver,
                                 const std::vector<std::string>& args) {
  char dir[] = "/tmp/vorlix-polled-XXXXXX";
  if (!::mkdtemp(dir)) fail("no temporary directory");
  const std::string device = std::string(dir) + "/link0", result = std::string(dir) + "/result",
                    counts = std::string(dir) + "/counts";
  std::ofstream(device).close();
  std::string board = "'" + self + "' --board '" + result + "' '" + counts + "'";
  for (const std::string& a : args) board += " '" + a + "'";
  int in[2];
  if (::pipe(in) != 0) fail("no pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("VORLIX_VIDEO", "none", 1);
    if (port == Port::device) {
      ::setenv("LD_PRELOAD", driver.c_str(), 1);
      ::setenv("VORLIX_LINK", device.c_str(), 1);
      ::setenv("VORLIX_LINKDRIVER_PATH", device.c_str(), 1);
      ::setenv("VORLIX_LINKDRIVER_BOARD", board.c_str(), 1);
      ::setenv("VORLIX_LINKDRIVER_COUNTS", counts.c_str(), 1);
    } else {
      ::setenv("VORLIX_LINK", "b004", 1);
      ::setenv("VORLIX_ISA_BOARD", board.c_str(), 1);
      ::setenv("VORLIX_ISA_COUNTS", counts.c_str(), 1);
    }
    if (host == Host::server) {
      ::execl(server.c_str(), server.c_str(), static_cast<char*>(nullptr));
    } else if (port == Port::device) {
      ::execl(self.c_str(), self.c_str(), "--host", "device", device.c_str(),
              static_cast<char*>(nullptr));
    } else {
      ::execl(self.c_str(), self.c_str(), "--host", "isa", static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(in[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in[1]);
  std::vector<Measured> out;
  std::ifstream f(result);
  Measured m;
  while (f >> m.name >> m.seconds >> m.calls >> m.cycles >> m.bytesIn >> m.bytesOut >> m.n >>
         m.opens >> m.closes >> m.requests >> m.reads >> m.writes >> m.polls >> m.timers >>
         m.others)
    out.push_back(m);
  std::filesystem::remove_all(dir);
  if (out.empty())
    fail(std::string(host == Host::server ? server : "the minimal host") + " on the " +
         (port == Port::device ? "driver's device" : "ISA adapter") +
         " model measured nothing (exit status " + std::to_string(status) + ")");
  return out;
}

// What each kind of system call that the hosts make costs here, in microseconds (the least of
// several runs): on a real board the driver's work and the host's calls are what a byte costs
// besides the I/O cycles.
struct CallCosts {
  double open = 0, close = 0, request = 0, read = 0, write = 0, poll = 0, timer = 0;

  // The host's calls of a measurement, in microseconds.
  double of(const Measured& m) const {
    return double(m.opens) * open + double(m.closes) * close + double(m.requests) * request +
           double(m.reads) * read + double(m.writes) * write + double(m.polls) * poll +
           double(m.timers) * timer + double(m.others) * read;
  }
};

inline CallCosts measureCallCosts() {
  auto least = [](auto call) {
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
      const int n = 20000;
      double t0 = nowSeconds();
      for (int i = 0; i < n; ++i) call();
      best = std::min(best, (nowSeconds() - t0) * 1e6 / n);
    }
    return best;
  };
  CallCosts c;
  int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int p[2];
  if (zero < 0 || null < 0 || ::pipe(p) != 0) fail("cannot measure the system calls");
  const double openClose = least([] { ::close(::open("/dev/null", O_RDWR | O_CLOEXEC)); });
  c.close = least([] { ::close(-1); });
  c.open = openClose - c.close;
  c.request = least([&] {
    int n = 0;
    ::ioctl(p[0], FIONREAD, &n);
  });
  c.read = least([&] {
    char b;
    [[maybe_unused]] ssize_t r = ::read(zero, &b, 1);
  });
  c.write = least([&] {
    char b = 0;
    [[maybe_unused]] ssize_t r = ::write(null, &b, 1);
  });
  c.poll = least([&] {
    pollfd f[2] = {{p[0], POLLIN, 0}, {p[0], POLLIN, 0}};
    ::poll(f, 2, 0);
  });
  c.timer = least([] {
    itimerval t{};
    ::setitimer(ITIMER_REAL, &t, nullptr);
  });
  ::close(zero);
  ::close(null);
  ::close(p[0]);
  ::close(p[1]);
  return c;
}

}  // namespace vx::bench::polled
