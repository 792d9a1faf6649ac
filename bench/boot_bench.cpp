// Prints how long the real server takes to send a 1 MiB executable image to the board, next
// to what the same bytes cost the transport alone (a socket written in 64 KiB pieces), and
// the write calls the server made for them (from /proc/PID/io).
//
//   boot_bench [path-to-vorlix] [image size in bytes]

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
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Reads exactly n bytes (with a generous timeout); false when they did not all come.
bool readExactly(int fd, size_t n) {
  std::vector<uint8_t> buf(1 << 16);
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    ssize_t r = ::read(fd, buf.data(), std::min(buf.size(), n - got));
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

long procIo(pid_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/io");
  std::string k;
  long v;
  while (f >> k >> v)
    if (k == key + ":") return v;
  return -1;
}

void field(std::string& out, uint32_t v) {
  for (uint32_t b : {v >> 16, v >> 24, v, v >> 8}) out.push_back(static_cast<char>(b));
}

struct Run {
  double ms = 0;
  long writeCalls = 0;
  bool ok = false;
};

// One boot through the real server; the time runs from the type reply to the last image byte.
Run bootOnce(const char* bin, const std::string& dir, size_t imageSize) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(sv[1], 3);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    setenv("VORLIX_LINK", "fd:3", 1);
    setenv("VORLIX_VIDEO", "none", 1);
    execl(bin, bin, "-b", "-d", dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  int link = sv[0];
  Run run;
  if (readExactly(link, 1 + 4)) {  // the length byte and the booter
    long before = procIo(pid, "syscw");
    const uint8_t type[4] = {5, 0, 0, 0};
    auto t0 = Clock::now();
    writeAll(link, type, sizeof type);
    run.ok = readExactly(link, 12 + imageSize);
    run.ms = msSince(t0);
    run.writeCalls = procIo(pid, "syscw") - before;
  }
  const uint8_t stop[3] = {0xFF, 0x00, 0};
  writeAll(link, stop, sizeof stop);
  int status = 0;
  waitpid(pid, &status, 0);
  close(link);
  return run;
}

// The same number of bytes through a socket pair, written in 64 KiB pieces by a child. The
// time runs from the go to the last byte: the child has started and made its bytes before it
// says it is ready, as the server has started before the type reply.
double transportOnce(size_t n) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  int go[2], ready[2];
  if (pipe(go) != 0 || pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    std::vector<uint8_t> data(n, 7);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
    for (size_t done = 0; done < n;) {
      size_t k = std::min<size_t>(1 << 16, n - done);
      writeAll(sv[1], data.data() + done, k);
      done += k;
    }
    _exit(0);
  }
  close(sv[1]);
  close(ready[1]);
  char c;
  bool started = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  auto t0 = Clock::now();
  if (!started || write(go[1], "g", 1) != 1) return -1;
  bool ok = readExactly(sv[0], n);
  double ms = msSince(t0);
  waitpid(pid, nullptr, 0);
  close(sv[0]);
  close(go[0]);
  close(go[1]);
  return ok ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* bin = argc > 1 ? argv[1] : VORLIX_BIN;
  size_t size = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : (1u << 20);

  std::string dir = std::filesystem::temp_directory_path().string() + "/vorlix-boot-bench-XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  std::ofstream(dir + "/vxboot.x", std::ios::binary) << "boot";
  std::string image;
  field(image, 20);
  field(image, 0);
  field(image, static_cast<uint32_t>(size));
  field(image, static_cast<uint32_t>(size));
  field(image, 0);
  image.append(size, '\x55');
  std::ofstream(dir + "/vx4fde__.x", std::ios::binary) << image;

  constexpr int kRuns = 21;
  std::vector<double> server, transport;
  long writeCalls = 0;
  for (int i = 0; i < kRuns; ++i) {
    Run r = bootOnce(bin, dir, size);
    if (!r.ok) {
      std::fprintf(stderr, "boot_bench: the image did not arrive\n");
      std::filesystem::remove_all(dir);
      return 1;
    }
    server.push_back(r.ms);
    writeCalls = r.writeCalls;
    transport.push_back(transportOnce(12 + size));
    if (transport.back() < 0) {
      std::fprintf(stderr, "boot_bench: the transport alone did not carry the bytes\n");
      std::filesystem::remove_all(dir);
      return 1;
    }
  }
  std::filesystem::remove_all(dir);
  std::sort(server.begin(), server.end());
  std::sort(transport.begin(), transport.end());
  double mib = static_cast<double>(size) / (1 << 20);
  std::printf("image of %zu bytes, median of %d runs:\n", size, kRuns);
  std::printf("  server, type reply to last byte: %.2f ms (%.0f MiB/s), %ld write calls\n",
              server[kRuns / 2], mib / (server[kRuns / 2] / 1000), writeCalls);
  std::printf("  transport alone (64 KiB writes):  %.2f ms (%.0f MiB/s), the limit: server %.2fx\n",
              transport[kRuns / 2], mib / (transport[kRuns / 2] / 1000),
              server[kRuns / 2] / transport[kRuns / 2]);
  return 0;
}
