// Prints, for each bulk path and round trip of the link protocol, what the real server
// achieves next to a minimal responder that does the same protocol work over the same kind
// of link (a Unix-domain stream socket), in the same run: the median of several runs, their
// spread, and the ratio of the two. Then the CPU time of an idle server and its resident size.
//
// The responder is this program itself, started again with --respond: it reads the link in
// 64 KiB blocks, gathers what it writes (to the link and to standard output) and puts it out
// when the link has nothing more ready, and it does only what each request needs.
//
// Both peers run with standard output on a pipe that the benchmark drains, standard input on
// a pipe that stays open (keys are typed into it), and no graphics window.
//
//   bulk_bench [--spread] [path-to-vorlix] [runs] [word of the rows to run]
//
// The benchmark and both peers run on one processor, unless --spread leaves their placement
// to the kernel.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/proc_stats.h"
#include "bench/sample_text.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bulk_bench: %s\n", what.c_str());
  std::exit(1);
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void putWord(std::vector<uint8_t>& b, int32_t v) {
  for (int k = 0; k < 4; ++k)
    b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
}

int32_t getWord(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

// A field of the executable image header: two 16-bit halves, the high one first.
void putHeaderField(std::string& out, uint32_t v) {
  for (uint32_t b : {v >> 16, v >> 24, v, v >> 8}) out.push_back(static_cast<char>(b));
}

uint32_t headerField(const uint8_t* b) {
  return (static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8) << 16 |
         static_cast<uint32_t>(b[2]) | static_cast<uint32_t>(b[3]) << 8;
}

// ---------------------------------------------------------------------------------------
// The minimal responder.

class Responder {
 public:
  explicit Responder(int link) : link_(link) {}

  [[noreturn]] void serve() {
    for (;;) {
      int b = byte();
      if (b != 0xFF) {
        --pos_;
        text();
        continue;
      }
      switch (byte()) {
        case 0: {
          int code = byte();
          flushAll();
          std::exit(code);
        }
        case 1:
          exe();
          break;
        case 2:
          term();
          break;
        case 3:
          user();
          break;
        case 0xFF:
          screen_.push_back(static_cast<char>(0xFF));
          break;
        default:
          fail("the responder got a request it does not know");
      }
    }
  }

  // Sends the booter, takes the type reply and sends the image, as the server's boot does.
  void boot(const std::string& dir) {
    std::string booter = slurp(dir + "/vxboot.x");
    out_.push_back(static_cast<uint8_t>(booter.size()));
    out_.insert(out_.end(), booter.begin(), booter.end());
    int32_t type = word();
    if ((type + 50) / 10 != 5) fail("the responder's boot got an unexpected type");
    int fd = ::open((dir + "/vx4fde__.x").c_str(), O_RDONLY);
    uint8_t h[20];
    if (fd < 0 || ::read(fd, h, sizeof h) != sizeof h) fail("the responder cannot read the image");
    uint32_t firstStart = headerField(h + 4), firstLength = headerField(h + 8);
    uint32_t secondStart = headerField(h + 12), secondLength = headerField(h + 16);
    putWord(out_, static_cast<int32_t>(secondStart + secondLength - firstStart));
    putWord(out_, static_cast<int32_t>(firstStart));
    putWord(out_, static_cast<int32_t>(firstStart));
    sendFile(fd, firstLength);
    out_.resize(out_.size() + (secondStart - firstStart - firstLength), 0);
    sendFile(fd, secondLength);
    ::close(fd);
    flushAll();
  }

 private:
  static std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  void sendFile(int fd, uint32_t n) {
    while (n > 0) {
      size_t k = std::min<size_t>(n, kBlock);
      size_t at = out_.size();
      out_.resize(at + k);
      ssize_t r = ::read(fd, out_.data() + at, k);
      if (r <= 0) fail("the responder's image is short");
      out_.resize(at + static_cast<size_t>(r));
      n -= static_cast<uint32_t>(r);
      if (out_.size() >= kBlock) flushLink();
    }
  }

  // Input: one 64 KiB block at a time; before waiting for more, everything gathered goes out.
  void refill() {
    flushAll();
    ssize_t r;
    do r = ::read(link_, in_, sizeof in_);
    while (r < 0 && errno == EINTR);
    if (r <= 0) std::exit(0);
    pos_ = 0;
    len_ = static_cast<size_t>(r);
  }
  int byte() {
    if (pos_ == len_) refill();
    return in_[pos_++];
  }
  int32_t word() {
    uint8_t b[4];
    for (uint8_t& x : b) x = static_cast<uint8_t>(byte());
    return getWord(b);
  }
  // Hands the next n bytes of input to `use`, in the pieces that the input buffer holds.
  template <typename F>
  void take(size_t n, F&& use) {
    while (n > 0) {
      if (pos_ == len_) refill();
      size_t k = std::min(n, len_ - pos_);
      use(in_ + pos_, k);
      pos_ += k;
      n -= k;
    }
  }

  static void writeAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) std::exit(0);
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  void flushLink() {
    if (!out_.empty()) writeAll(link_, out_.data(), out_.size());
    out_.clear();
  }
  void flushScreen() {
    if (!screen_.empty()) writeAll(1, screen_.data(), screen_.size());
    screen_.clear();
  }
  void flushAll() {
    flushScreen();
    flushLink();
  }
  void screenBytes(const uint8_t* p, size_t n) {
    screen_.append(reinterpret_cast<const char*>(p), n);
    if (screen_.size() >= kBlock) flushScreen();
  }

  // Plain terminal output: the bytes up to the next escape byte, backspace erasing and form
  // feed clearing the screen.
  void text() {
    auto find = [&](uint8_t b, size_t from, size_t to) {
      const void* at = std::memchr(in_ + from, b, to - from);
      return at ? static_cast<size_t>(static_cast<const uint8_t*>(at) - in_) : to;
    };
    size_t end = find(0xFF, pos_, len_);
    size_t from = pos_;
    for (;;) {
      size_t i = std::min(find(8, from, end), find(12, from, end));
      screenBytes(in_ + from, i - from);
      if (i == end) break;
      screen_.append(in_[i] == 8 ? "\b \b" : "\033[H\033[2J");
      from = i + 1;
    }
    pos_ = end;
  }

  void exe() {
    switch (byte()) {
      case 0:    // open file
      case 6: {  // create file
        int32_t n = word();
        std::string name;
        take(static_cast<size_t>(n),
             [&](const uint8_t* p, size_t k) { name.append(reinterpret_cast<const char*>(p), k); });
        int32_t access = word();
        int fd = access == 4 ? ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                             : ::open(name.c_str(), O_RDONLY);
        putWord(out_, fd < 0 ? 0 : fd + 100);
        putWord(out_, fd < 0 ? errno : 0);
        return;
      }
      case 7: {  // close file
        int fd = word() - 100;
        putWord(out_, ::close(fd) == 0 ? 0 : errno);
        return;
      }
      case 13: {  // read file
        int fd = word() - 100;
        int32_t count = std::clamp<int32_t>(word(), 0, 2000);
        size_t at = out_.size();
        out_.resize(at + 4 + static_cast<size_t>(count));
        ssize_t r = ::read(fd, out_.data() + at + 4, static_cast<size_t>(count));
        if (r < 0) r = 0;
        out_.resize(at + 4 + static_cast<size_t>(r));
        int32_t got = static_cast<int32_t>(r);
        std::memcpy(out_.data() + at, &got, 4);
        putWord(out_, 0);
        return;
      }
      case 14: {  // write file, gathered in a buffer of its own
        int fd = word() - 100;
        int32_t count = word();
        take(static_cast<size_t>(count), [&](const uint8_t* p, size_t k) {
          file_.insert(file_.end(), p, p + k);
          if (file_.size() >= kBlock) {
            writeAll(fd, file_.data(), file_.size());
            file_.clear();
          }
        });
        if (!file_.empty()) writeAll(fd, file_.data(), file_.size());
        file_.clear();
        putWord(out_, 0);
        return;
      }
      case 15:  // the fixed answer
        putWord(out_, 67);
        return;
      default:
        fail("the responder got an EXE request it does not know");
    }
  }

  // Keys: standard input, read in blocks as well.
  bool keyWaiting() {
    if (keyPos_ < keyLen_) return true;
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    ssize_t r = ::read(0, keys_, sizeof keys_);
    if (r <= 0) return false;
    keyPos_ = 0;
    keyLen_ = static_cast<size_t>(r);
    return true;
  }

  void term() {
    switch (byte()) {
      case 0:  // read key
        while (!keyWaiting()) {
          flushAll();
          pollfd p{0, POLLIN, 0};
          ::poll(&p, 1, -1);
        }
        putWord(out_, keys_[keyPos_++]);
        return;
      case 17:  // key available
        putWord(out_, keyWaiting() ? -1 : 0);
        return;
      case 21: {  // block output
        int32_t n = word();
        take(static_cast<size_t>(std::max(n, 0)),
             [&](const uint8_t* p, size_t k) { screenBytes(p, k); });
        return;
      }
      default:
        fail("the responder got a TERM request it does not know");
    }
  }

  void user() {
    switch (byte()) {
      case 0: {  // pixel run, bottom row first as the server counts them
        int y = static_cast<int16_t>(word());
        int x = static_cast<int16_t>(word());
        int32_t n = word();
        int row = 479 - y;
        take(static_cast<size_t>(std::max(n, 0)), [&](const uint8_t* p, size_t k) {
          // The part of the piece that falls on the screen.
          long first = std::max(0L, -static_cast<long>(x));
          long last = std::min(static_cast<long>(k), 640L - x);
          if (row >= 0 && row < 480 && first < last) {
            uint8_t* line = frame_.data() + static_cast<size_t>(row) * 640;
            for (long j = first; j < last; ++j) line[x + j] = p[j] & 15;
          }
          x += static_cast<int>(k);
        });
        return;
      }
      case 1:  // initialise: 640 x 480, 16 colours
        frame_.assign(640 * 480, 0);
        putWord(out_, 639);
        putWord(out_, 479);
        putWord(out_, 16);
        return;
      default:
        fail("the responder got a USER request it does not know");
    }
  }

  static constexpr size_t kBlock = 1 << 16;
  int link_;
  uint8_t in_[kBlock];
  size_t pos_ = 0, len_ = 0;
  std::vector<uint8_t> out_, file_;
  std::string screen_;
  uint8_t keys_[kBlock];
  size_t keyPos_ = 0, keyLen_ = 0;
  std::vector<uint8_t> frame_;
};

int connectUnix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    fail("the responder cannot connect to " + path);
  return fd;
}

// ---------------------------------------------------------------------------------------
// The benchmark's side: it plays the board on the link and reads the peer's screen.

struct Setup {
  std::string bin, self, dir, socketPath;
  int listener = -1;
};

class Peer {
 public:
  Peer(const Setup& setup, bool server, bool boot) : server_(server) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) fail("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1], setup.listener}) ::close(fd);
      if (chdir((setup.dir + "/work").c_str()) != 0) _exit(126);
      std::string install = setup.dir + "/install";
      if (server) {
        setenv("VORLIX_LINK", ("unix:" + setup.socketPath).c_str(), 1);
        setenv("VORLIX_VIDEO", "none", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("VORLIX_CHARSET");
        if (boot)
          execl(setup.bin.c_str(), setup.bin.c_str(), "-b", "-d", install.c_str(), nullptr);
        else
          execl(setup.bin.c_str(), setup.bin.c_str(), nullptr);
      } else {
        execl(setup.self.c_str(), setup.self.c_str(), "--respond", setup.socketPath.c_str(),
              boot ? install.c_str() : nullptr, nullptr);
      }
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    keys_ = in[1];
    screen_ = out[0];
    setNonBlocking(keys_);
    setNonBlocking(screen_);
    pollfd p{setup.listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) fail(std::string(name()) + " did not connect");
    link_ = ::accept(setup.listener, nullptr, nullptr);
    setNonBlocking(link_);
  }

  ~Peer() {
    if (pid_ > 0) stop();
  }

  const char* name() const { return server_ ? "the server" : "the responder"; }
  pid_t pid() const { return pid_; }

  // Queues bytes for the link: `data` sent `reps` times over. The data must outlive the send.
  void queue(const std::vector<uint8_t>& data, long reps = 1) {
    if (!data.empty() && reps > 0) pieces_.push_back({&data, reps, 0});
  }
  void queueCopy(std::vector<uint8_t> data) {
    owned_.push_back(std::move(data));
    queue(owned_.back());
  }

  // One round of sending, reading the link and reading the screen; whether anything moved.
  bool pumpOnce(int timeoutMs) {
    pollfd fds[2] = {{link_, static_cast<short>(POLLIN | (pieces_.empty() ? 0 : POLLOUT)), 0},
                     {screen_, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0) return false;
    bool moved = false;
    if (fds[0].revents & POLLOUT) moved |= sendSome();
    if (fds[0].revents & (POLLIN | POLLHUP)) moved |= readLink();
    if (fds[1].revents & (POLLIN | POLLHUP)) moved |= readScreen();
    return moved;
  }
  // Runs the link and the screen until `done` holds; fails after 20 s without progress.
  void until(const std::function<bool()>& done) {
    auto last = Clock::now();
    while (!done()) {
      if (pumpOnce(1000))
        last = Clock::now();
      else if (secondsSince(last) > 20)
        fail(std::string(name()) + " stopped answering");
    }
  }
  // Takes what the screen still has to show, until it has been quiet for 50 ms.
  void settle() {
    while (pumpOnce(50)) {
    }
  }
  std::vector<uint8_t> receive(size_t n) {
    until([&] { return got_.size() - gotPos_ >= n; });
    std::vector<uint8_t> r(got_.begin() + static_cast<long>(gotPos_),
                           got_.begin() + static_cast<long>(gotPos_ + n));
    gotPos_ += n;
    if (gotPos_ == got_.size()) got_.clear(), gotPos_ = 0;
    return r;
  }
  int32_t receiveWord() { return getWord(receive(4).data()); }
  // Drops n bytes of link input without keeping them.
  void skip(size_t n) {
    until([&] { return got_.size() - gotPos_ >= n; });
    gotPos_ += n;
    if (gotPos_ == got_.size()) got_.clear(), gotPos_ = 0;
  }
  void waitScreen(long long total) {
    until([&] { return screenBytes_ >= total; });
  }
  long long screenBytes() const { return screenBytes_; }

  void type(const std::string& keys) {
    for (size_t off = 0; off < keys.size();) {
      ssize_t w = ::write(keys_, keys.data() + off, keys.size() - off);
      if (w > 0)
        off += static_cast<size_t>(w);
      else
        pumpOnce(1);
    }
  }

  // The marker at the end of a stream of requests: the fixed answer of EXE.
  void roundTrip() {
    queueCopy({0xFF, 1, 15});
    if (receiveWord() != 67) fail(std::string(name()) + " gave a wrong fixed answer");
  }

  // The CPU time that the peer used in all, once it has stopped.
  double cpuSeconds() const { return cpuSeconds_; }

  void stop() {
    queueCopy({0xFF, 0, 0});
    stopping_ = true;
    auto t0 = Clock::now();
    int status = 0;
    rusage usage{};
    while (wait4(pid_, &status, WNOHANG, &usage) == 0) {
      if (secondsSince(t0) > 10) {
        kill(pid_, SIGKILL);
        wait4(pid_, &status, 0, &usage);
        break;
      }
      if (linkClosed_)
        usleep(1000);
      else
        pumpOnce(10);
    }
    cpuSeconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    pid_ = -1;
    for (int fd : {link_, screen_, keys_}) ::close(fd);
  }

 private:
  struct Piece {
    const std::vector<uint8_t>* data;
    long reps;
    size_t offset;
  };

  bool sendSome() {
    bool moved = false;
    while (!pieces_.empty()) {
      Piece& p = pieces_.front();
      ssize_t w = ::write(link_, p.data->data() + p.offset, p.data->size() - p.offset);
      if (w <= 0) {
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) break;
        fail(std::string(name()) + " closed the link");
      }
      moved = true;
      p.offset += static_cast<size_t>(w);
      if (p.offset == p.data->size()) {
        p.offset = 0;
        if (--p.reps == 0) pieces_.pop_front();
      }
    }
    if (pieces_.empty()) owned_.clear();
    return moved;
  }
  bool readLink() {
    uint8_t buf[1 << 16];
    ssize_t r = ::read(link_, buf, sizeof buf);
    if (r == 0 && stopping_) linkClosed_ = true;
    if (r == 0 && !stopping_) fail(std::string(name()) + " closed the link");
    if (r <= 0) return false;
    got_.insert(got_.end(), buf, buf + r);
    return true;
  }
  bool readScreen() {
    static std::vector<char> buf(1 << 20);
    bool moved = false;
    for (;;) {
      ssize_t r = ::read(screen_, buf.data(), buf.size());
      if (r <= 0) break;
      screenBytes_ += r;
      moved = true;
    }
    return moved;
  }

  bool server_;
  bool stopping_ = false, linkClosed_ = false;
  double cpuSeconds_ = 0;
  pid_t pid_ = -1;
  int link_ = -1, screen_ = -1, keys_ = -1;
  std::deque<Piece> pieces_;
  std::deque<std::vector<uint8_t>> owned_;
  std::vector<uint8_t> got_;
  size_t gotPos_ = 0;
  long long screenBytes_ = 0;
};

// The read and write calls a process has made so far (syscr and syscw of /proc/PID/io).
long ioCalls(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long value = 0, calls = 0;
  while (f >> key >> value)
    if (key == "syscr:" || key == "syscw:") calls += value;
  return calls;
}

// ---------------------------------------------------------------------------------------
// The rows.

// One row: `once` does the work of `size` units once against a peer and returns the time it
// took; units are bytes, pixels or round trips.
struct Row {
  const char* title;
  const char* unit;       // of the printed figure
  double unitsPerFigure;  // units per one of `unit`
  bool perSecond;         // a rate (higher is better) or a time per unit (lower is better)
  long startSize, maxSize;
  bool freshPeers;  // each run needs peers of its own (the boot); no calibration then
  std::function<void(Peer&)> prepare;
  std::function<double(Peer&, long size)> once;
};

struct Stats {
  double median = 0, low = 0, high = 0;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// The figure of one run: the rate in `unit` per second, or microseconds per unit.
double figure(const Row& row, long size, double seconds) {
  double units = static_cast<double>(size) / row.unitsPerFigure;
  return row.perSecond ? units / seconds : seconds * 1e6 / static_cast<double>(size);
}

// The size at which one run takes at least a quarter of a second (or the largest size).
long calibrate(const Row& row, Peer& peer) {
  long size = row.startSize;
  while (size < row.maxSize && row.once(peer, size) < 0.25) size *= 2;
  return std::min(size, row.maxSize);
}

std::string show(double v) {
  char buf[32];
  if (v >= 100)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else if (v >= 10)
    std::snprintf(buf, sizeof buf, "%.1f", v);
  else
    std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string cell(const Row& row, const Stats& s) {
  double spread = s.median > 0 ? 100 * (s.high - s.low) / s.median : 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s (%.0f%%)", show(s.median).c_str(), row.unit, spread);
  return buf;
}

struct Figures {
  long peakKiB = 0;
  void note(Peer& p) { peakKiB = std::max(peakKiB, vx::bench::statusKiB(p.pid(), "VmHWM")); }
};

void runRow(const Setup& setup, const Row& row, int runs, Figures& figures) {
  std::vector<double> server, responder;
  if (!row.freshPeers) {
    // A fresh pair of peers per row; the runs alternate between them.
    Peer s(setup, true, false), r(setup, false, false);
    s.roundTrip();
    r.roundTrip();
    s.settle();
    r.settle();
    row.prepare(s);
    row.prepare(r);
    long sizeS = calibrate(row, s), sizeR = calibrate(row, r);
    for (int i = 0; i < runs; ++i) {
      server.push_back(figure(row, sizeS, row.once(s, sizeS)));
      responder.push_back(figure(row, sizeR, row.once(r, sizeR)));
    }
    figures.note(s);
  } else {
    for (int i = 0; i < runs; ++i) {
      for (bool isServer : {true, false}) {
        Peer p(setup, isServer, true);
        double t = row.once(p, row.startSize);
        (isServer ? server : responder).push_back(figure(row, row.startSize, t));
        if (isServer) figures.note(p);
      }
    }
  }
  // The ratio run by run (the runs of a pair follow each other, so that a change in the
  // machine's speed touches both), as the server's share of the responder's: above 1 the
  // server is faster (rates) or slower (times).
  std::vector<double> ratios;
  for (size_t i = 0; i < server.size(); ++i) ratios.push_back(server[i] / responder[i]);
  Stats a = stats(server), b = stats(responder), q = stats(ratios);
  std::printf("%-50s %-22s %-22s %5.2fx (%.2f-%.2f)\n", row.title, cell(row, a).c_str(),
              cell(row, b).c_str(), q.median, q.low, q.high);
  std::fflush(stdout);
}

// Sample text whose last byte ends a line.
std::vector<uint8_t> lineEnded(std::vector<uint8_t> c) {
  c.back() = '\n';
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--respond") {
    Responder responder(connectUnix(argv[2]));
    if (argc >= 4) responder.boot(argv[3]);
    responder.serve();
  }

  signal(SIGPIPE, SIG_IGN);
  // The benchmark and its peers share one processor unless --spread is given: on a shared
  // virtual machine a wake-up that crosses processors costs anything from a few to a few
  // hundred microseconds, which would drown the round trips; on one processor the figures
  // compare the work each peer does.
  std::string placement = "all on one processor";
  if (argc > 1 && std::string(argv[1]) == "--spread") {
    placement = "placed by the kernel";
    --argc;
    ++argv;
  } else {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      int last = -1;
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) last = c;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(last, &one);
      if (last >= 0 && sched_setaffinity(0, sizeof one, &one) == 0)
        placement = "all on processor " + std::to_string(last);
    }
  }
  Setup setup;
  setup.bin = std::filesystem::absolute(argc > 1 ? argv[1] : VORLIX_BIN).string();
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  setup.self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/vorlix-bulk-XXXXXX";
  if (!mkdtemp(tmpl.data())) fail("mkdtemp");
  setup.dir = tmpl;
  std::filesystem::create_directories(setup.dir + "/work");
  std::filesystem::create_directories(setup.dir + "/install");
  setup.socketPath = setup.dir + "/link";
  setup.listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", setup.socketPath.c_str());
  if (::bind(setup.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(setup.listener, 4) != 0)
    fail("cannot listen on " + setup.socketPath);

  // The boot files: a booter and a 16 MiB image in one section.
  const uint32_t imageSize = 16u << 20;
  std::ofstream(setup.dir + "/install/vxboot.x", std::ios::binary) << "boot";
  {
    std::string image;
    for (uint32_t v : {20u, 0u, imageSize, imageSize, 0u}) putHeaderField(image, v);
    image.append(imageSize, '\x55');
    std::ofstream(setup.dir + "/install/vx4fde__.x", std::ios::binary) << image;
  }
  // The file that read file reads: 64 MiB.
  const long readFileSize = 64l << 20;
  {
    std::vector<char> block(1 << 20, 'r');
    std::ofstream f(setup.dir + "/work/read.dat", std::ios::binary);
    for (long n = 0; n < readFileSize; n += static_cast<long>(block.size()))
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
  }

  const std::vector<uint8_t> text = lineEnded(vx::bench::plainLines(1 << 20)),
                             block = lineEnded(vx::bench::plainLines(1 << 16));

  // 16 block output requests of 64 KiB each.
  auto blockRequests = [](const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> b;
    for (int i = 0; i < 16; ++i) {
      b.insert(b.end(), {0xFF, 2, 21});
      putWord(b, static_cast<int32_t>(payload.size()));
      b.insert(b.end(), payload.begin(), payload.end());
    }
    return b;
  };
  const std::vector<uint8_t> blocks = blockRequests(block);
  const long blockPayload = 16l * static_cast<long>(block.size());
  // The same requests with coloured text that carries bytes from 0x80 up.
  const std::vector<uint8_t> colouredBlocks =
      blockRequests(lineEnded(vx::bench::colouredText(1 << 16)));

  // A run's time: `bytes`, each copy of which shows `shown` bytes, queued until `size` bytes
  // have reached the screen.
  auto toScreen = [](const std::vector<uint8_t>& bytes, long shown) {
    return [&bytes, shown](Peer& p, long size) {
      long long before = p.screenBytes();
      auto t0 = Clock::now();
      p.queue(bytes, size / shown);
      p.roundTrip();
      p.waitScreen(before + size);
      return secondsSince(t0);
    };
  };

  std::vector<uint8_t> pixels;  // a whole 640 x 480 screen in runs of 640 pixels
  for (int y = 0; y < 480; ++y) {
    pixels.insert(pixels.end(), {0xFF, 3, 0});
    putWord(pixels, y);
    putWord(pixels, 0);
    putWord(pixels, 640);
    for (int x = 0; x < 640; ++x) pixels.push_back(static_cast<uint8_t>((x + y) & 15));
  }
  const long screenPixels = 640l * 480;

  std::vector<uint8_t> edgePixels;  // 480 runs of 2000 pixels from x = -600: both edges clip
  for (int y = 0; y < 480; ++y) {
    edgePixels.insert(edgePixels.end(), {0xFF, 3, 0});
    putWord(edgePixels, y);
    putWord(edgePixels, -600);
    putWord(edgePixels, 2000);
    for (int x = 0; x < 2000; ++x) edgePixels.push_back(static_cast<uint8_t>((x * 7 + y) & 0xFF));
  }
  const long edgeScreenPixels = 2000l * 480;

  auto openFile = [](Peer& p, const std::string& name, bool create) {
    std::vector<uint8_t> b = {0xFF, 1, static_cast<uint8_t>(create ? 6 : 0)};
    putWord(b, static_cast<int32_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    putWord(b, create ? 4 : 3);
    p.queueCopy(b);
    int32_t h = p.receiveWord();
    if (p.receiveWord() != 0) fail(std::string(p.name()) + " cannot open " + name);
    return h;
  };
  auto closeFile = [](Peer& p, int32_t h) {
    std::vector<uint8_t> b = {0xFF, 1, 7};
    putWord(b, h);
    p.queueCopy(b);
    p.receiveWord();
  };

  std::vector<uint8_t> writeRequest = {0xFF, 1, 14, 0, 0, 0, 0};  // the handle is patched in
  putWord(writeRequest, 1 << 16);
  writeRequest.resize(writeRequest.size() + (1 << 16), 'w');

  const std::vector<uint8_t> fixedAnswer = {0xFF, 1, 15}, keyAvailable = {0xFF, 2, 17},
                             readKey = {0xFF, 2, 0};

  std::vector<Row> rows = {
      {"plain text output to standard output (a pipe)", "MB/s", 1e6, true, 1 << 20, 1l << 30, false,
       [](Peer&) {}, toScreen(text, static_cast<long>(text.size()))},
      {"TERM block output (64 KiB blocks)", "MB/s", 1e6, true, blockPayload, 64 * blockPayload,
       false, [](Peer&) {}, toScreen(blocks, blockPayload)},
      {"TERM block output, colours and bytes >= 0x80", "MB/s", 1e6, true, blockPayload,
       64 * blockPayload, false, [](Peer&) {}, toScreen(colouredBlocks, blockPayload)},
      {"USER pixel runs (640-pixel runs)", "Mpx/s", 1e6, true, screenPixels, 1024 * screenPixels,
       false,
       [](Peer& p) {
         p.queueCopy({0xFF, 3, 1});
         p.receive(12);
       },
       [&](Peer& p, long size) {
         auto t0 = Clock::now();
         p.queue(pixels, size / screenPixels);
         p.roundTrip();
         return secondsSince(t0);
       }},
      {"USER pixel runs over both edges (2000 from x -600)", "Mpx/s", 1e6, true, edgeScreenPixels,
       256 * edgeScreenPixels, false,
       [](Peer& p) {
         p.queueCopy({0xFF, 3, 1});
         p.receive(12);
       },
       [&](Peer& p, long size) {
         auto t0 = Clock::now();
         p.queue(edgePixels, size / edgeScreenPixels);
         p.roundTrip();
         return secondsSince(t0);
       }},
      {"EXE write file (64 KiB requests)", "MB/s", 1e6, true, 1 << 20, 1l << 30, false,
       [](Peer&) {},
       [&](Peer& p, long size) {
         int32_t h = openFile(p, "write.dat", true);
         std::vector<uint8_t> request = writeRequest;
         std::memcpy(request.data() + 3, &h, 4);
         auto t0 = Clock::now();
         for (long done = 0; done < size; done += 1 << 16) {
           p.queue(request);
           if (p.receiveWord() != 0) fail(std::string(p.name()) + ": write file failed");
         }
         double t = secondsSince(t0);
         closeFile(p, h);
         return t;
       }},
      {"EXE read file (2000-byte requests)", "MB/s", 1e6, true, 1 << 20, readFileSize, false,
       [](Peer&) {},
       [&](Peer& p, long size) {
         int32_t h = openFile(p, "read.dat", false);
         std::vector<uint8_t> request = {0xFF, 1, 13};
         putWord(request, h);
         putWord(request, 2000);
         auto t0 = Clock::now();
         long done = 0;
         while (done < size) {
           p.queue(request);
           int32_t n = p.receiveWord();
           if (n <= 0) fail(std::string(p.name()) + ": read file came to an early end");
           p.skip(static_cast<size_t>(n) + 4);
           done += n;
         }
         double t = secondsSince(t0);
         closeFile(p, h);
         return t;
       }},
      {"boot image (16 MiB)", "MB/s", 1e6, true, imageSize, imageSize, true, nullptr,
       [&](Peer& p, long size) {
         p.skip(1 + 4);  // the length byte and the booter
         auto t0 = Clock::now();
         p.queueCopy({5, 0, 0, 0});
         p.skip(12 + static_cast<size_t>(size));
         return secondsSince(t0);
       }},
      {"round trip of a small request (EXE fixed answer)", "us", 1, false, 500, 1 << 20, false,
       [](Peer&) {},
       [&](Peer& p, long size) {
         auto t0 = Clock::now();
         for (long i = 0; i < size; ++i) {
           p.queue(fixedAnswer);
           p.skip(4);
         }
         return secondsSince(t0);
       }},
      {"key available round trip", "us", 1, false, 500, 1 << 20, false, [](Peer&) {},
       [&](Peer& p, long size) {
         auto t0 = Clock::now();
         for (long i = 0; i < size; ++i) {
           p.queue(keyAvailable);
           if (p.receiveWord() != 0) fail(std::string(p.name()) + " saw a key where none was");
         }
         return secondsSince(t0);
       }},
      // The keys are typed a few dozen at a time: the key queue holds 100.
      {"read key round trip (keys typed ahead)", "us", 1, false, 512, 1 << 20, false, [](Peer&) {},
       [&](Peer& p, long size) {
         const long batch = 64;
         auto t0 = Clock::now();
         for (long i = 0; i < size; i += batch) {
           p.type(std::string(static_cast<size_t>(batch), 'k'));
           for (long k = 0; k < batch; ++k) {
             p.queue(readKey);
             if (p.receiveWord() != 'k') fail(std::string(p.name()) + " read a wrong key");
           }
         }
         return secondsSince(t0);
       }},
  };

  std::printf("%s against a minimal responder; Unix socket, standard output a pipe; %s;\n",
              setup.bin.c_str(), placement.c_str());
  std::printf(
      "median of %d runs (spread: (largest - smallest) / median); the ratio is the\n"
      "median of the ratios of runs side by side (smallest-largest)\n\n",
      runs);
  std::printf("%-50s %-22s %-22s %s\n", "path", "server", "responder", "ratio");
  Figures figures;
  const std::string only = argc > 3 ? argv[3] : "";
  for (const Row& row : rows)
    if (std::string(row.title).find(only) != std::string::npos) runRow(setup, row, runs, figures);

  // The key requests next to the small request, on the same peer, run after run: their
  // times divided by the small request's.
  if (only.empty() || std::string("round trip").find(only) != std::string::npos) {
    auto find = [&](const char* title) {
      for (const Row& row : rows)
        if (std::string(row.title) == title) return &row;
      fail(std::string("no row ") + title);
    };
    const Row* small = find("round trip of a small request (EXE fixed answer)");
    const Row* kinds[] = {find("key available round trip"),
                          find("read key round trip (keys typed ahead)")};
    std::vector<double> ratios[2][2];  // [kind][server, responder]
    for (int who = 0; who < 2; ++who) {
      Peer p(setup, who == 0, false);
      p.roundTrip();
      p.settle();
      const long size = calibrate(*kinds[1], p);  // a whole number of typed batches
      for (int i = 0; i < runs; ++i) {
        double base = small->once(p, size);
        for (int k = 0; k < 2; ++k) ratios[k][who].push_back(kinds[k]->once(p, size) / base);
      }
    }
    std::printf("\n%-50s %-22s %-22s\n", "time next to the small request's (same peer)", "server",
                "responder");
    for (int k = 0; k < 2; ++k) {
      Stats a = stats(ratios[k][0]), b = stats(ratios[k][1]);
      char sa[40], sb[40];
      std::snprintf(sa, sizeof sa, "%.2fx (%.2f-%.2f)", a.median, a.low, a.high);
      std::snprintf(sb, sizeof sb, "%.2fx (%.2f-%.2f)", b.median, b.low, b.high);
      std::printf("%-50s %-22s %-22s\n", kinds[k]->title, sa, sb);
    }
    std::printf("\n");
  }

  // The reads and writes a peer asks of the kernel per write file request (its /proc io
  // counts; the waits in poll are not among them), the link's and the file's together.
  if (only.empty() ||
      std::string("EXE write file (64 KiB requests)").find(only) != std::string::npos) {
    const int requests = 256;
    double calls[2];
    for (int who = 0; who < 2; ++who) {
      Peer p(setup, who == 0, false);
      p.roundTrip();
      p.settle();
      int32_t h = openFile(p, "calls.dat", true);
      std::vector<uint8_t> request = writeRequest;
      std::memcpy(request.data() + 3, &h, 4);
      long before = ioCalls(p.pid());
      for (int i = 0; i < requests; ++i) {
        p.queue(request);
        if (p.receiveWord() != 0) fail(std::string(p.name()) + ": write file failed");
      }
      calls[who] = static_cast<double>(ioCalls(p.pid()) - before) / requests;
      closeFile(p, h);
    }
    std::printf("%-50s %-22s %-22s\n", "reads and writes per write file request (64 KiB)",
                show(calls[0]).c_str(), show(calls[1]).c_str());
  }

  // Idle: the CPU time of a peer that serves one request and then waits three seconds, less
  // that of one that serves the request and stops at once (the start-up's share).
  auto lifetimeCpu = [&](bool server, int idleSeconds, long* rssKiB) {
    Peer p(setup, server, false);
    p.roundTrip();
    p.settle();
    sleep(static_cast<unsigned>(idleSeconds));
    if (rssKiB) *rssKiB = vx::bench::statusKiB(p.pid(), "VmRSS");
    figures.note(p);
    p.stop();
    return p.cpuSeconds();
  };
  const int idle = 3;
  long rssS = 0, rssR = 0;
  double idleS = (lifetimeCpu(true, idle, &rssS) - lifetimeCpu(true, 0, nullptr)) / idle;
  double idleR = (lifetimeCpu(false, idle, &rssR) - lifetimeCpu(false, 0, nullptr)) / idle;
  std::printf("%-50s %-22s %-22s\n", "idle CPU (3 s)",
              (show(std::max(0.0, 100 * idleS)) + " % of a core").c_str(),
              (show(std::max(0.0, 100 * idleR)) + " % of a core").c_str());
  std::printf("%-50s %-22s %-22s\n", "resident size, idle (VmRSS)",
              (show(static_cast<double>(rssS) / 1024) + " MiB").c_str(),
              (show(static_cast<double>(rssR) / 1024) + " MiB").c_str());
  std::printf("%-50s %-22s\n", "resident size, peak over the rows (VmHWM)",
              (show(static_cast<double>(figures.peakKiB) / 1024) + " MiB").c_str());
  std::filesystem::remove_all(setup.dir);
  return 0;
}
