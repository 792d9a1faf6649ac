// What the window costs an idle server: the CPU time of the real server with
// VORLIX_SCREEN=window on a virtual X server, over some seconds in which the board sends
// nothing, in the text mode (the prompt) and with graphics open; and, for comparison, the
// same server at a text screen that is a pipe.
//
//   window_bench [seconds]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

Server start(const std::vector<std::string>& env) {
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

// The process's CPU time (user and system) in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

// Per cent of one core over the seconds, after two seconds for the start (or the switch) to
// settle: the window's first pictures are not idle time.
double idleCpu(const Server& s, int seconds) {
  ::sleep(2);
  long before = cpuTicks(s.pid);
  ::sleep(static_cast<unsigned>(seconds));
  long after = cpuTicks(s.pid);
  return 100.0 * static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
         seconds;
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
  if (!waitFor(pipe, "Re-connecting...")) return std::printf("  the server did not start\n"), 1;
  std::printf("  text screen on a pipe, no window      %6.2f %%\n", idleCpu(pipe, seconds));
  stop(pipe);

  VirtualX x;
  if (x.display.empty()) {
    std::printf("  (Xvfb could not be started: no figures for the window)\n");
    return 0;
  }
  Server window = start(
      {"VORLIX_SCREEN=window", "VORLIX_VIDEO=window", "DISPLAY=" + x.display, "WAYLAND_DISPLAY="});
  if (!waitFor(window, "Re-connecting...")) return std::printf("  no window server\n"), 1;
  std::printf("  VORLIX_SCREEN=window, text mode       %6.2f %%\n", idleCpu(window, seconds));
  const unsigned char init[] = {0xFF, 3, 1};  // initialise graphics
  (void)!::write(window.link, init, sizeof init);
  unsigned char reply[12];
  size_t got = 0;
  pollfd p{window.link, POLLIN, 0};
  while (got<sizeof reply&& ::poll(&p, 1, 5000)> 0) {
    ssize_t n = ::read(window.link, reply + got, sizeof reply - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::printf("  VORLIX_SCREEN=window, graphics open   %6.2f %%\n", idleCpu(window, seconds));
  stop(window);
  return 0;
}
