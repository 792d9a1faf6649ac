// Prints what the console costs the real server at a terminal: the time from a typed key to
// its read key reply, the time of a get cursor position (a question to the terminal and its
// answer), and the CPU time used while read key waits for a key.
//
//   console_bench [path-to-vorlix]

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Server {
  pid_t pid = -1;
  int link = -1, terminal = -1;
};

Server start(const char* bin) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  Server s;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  s.pid = forkpty(&s.terminal, nullptr, nullptr, &ws);
  if (s.pid == 0) {
    dup2(sv[1], 3);
    setenv("VORLIX_LINK", "fd:3", 1);
    setenv("VORLIX_VIDEO", "none", 1);
    setenv("TERM", "xterm", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    execl(bin, bin, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  s.link = sv[0];
  return s;
}

// Reads the link until n bytes came; meanwhile answers the terminal's questions like a
// terminal whose cursor is at row 5, column 7.
std::vector<uint8_t> receive(Server& s, size_t n) {
  std::vector<uint8_t> got;
  std::string screen;
  while (got.size() < n) {
    pollfd fds[2] = {{s.link, POLLIN, 0}, {s.terminal, POLLIN, 0}};
    if (::poll(fds, 2, 5000) <= 0) {
      std::fprintf(stderr, "no answer from the server\n");
      std::exit(1);
    }
    char buf[4096];
    if (fds[1].revents & POLLIN) {
      ssize_t r = read(s.terminal, buf, sizeof buf);
      if (r > 0) screen.append(buf, static_cast<size_t>(r));
      for (size_t at; (at = screen.find("\033[6n\033[c")) != std::string::npos;) {
        screen.erase(0, at + 8);
        static const char answer[] = "\033[5;7R\033[?1;2c";
        [[maybe_unused]] ssize_t w = write(s.terminal, answer, sizeof answer - 1);
      }
      if (screen.size() > 16) screen.erase(0, screen.size() - 16);
    }
    if (fds[0].revents & POLLIN) {
      ssize_t r = read(s.link, buf, n - got.size());
      if (r <= 0) {
        std::fprintf(stderr, "the link closed\n");
        std::exit(1);
      }
      got.insert(got.end(), buf, buf + r);
    }
  }
  return got;
}

void send(Server& s, std::vector<uint8_t> b) {
  [[maybe_unused]] ssize_t w = write(s.link, b.data(), b.size());
}

double cpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t p = all.rfind(')');
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = p + 2; i < all.size(); ++i) {
    if (all[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += all[i];
    }
  }
  return (std::stod(fields[11]) + std::stod(fields[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const char* bin = argc > 1 ? argv[1] : VORLIX_BIN;
  Server s = start(bin);
  send(s, {0xFF, 2, 17});  // key available: the server is serving once it answers
  receive(s, 4);

  const int keys = 500;
  auto t0 = Clock::now();
  for (int i = 0; i < keys; ++i) {
    send(s, {0xFF, 2, 0});
    [[maybe_unused]] ssize_t w = write(s.terminal, "\033[A", 3);  // Up: 0 then 72
    receive(s, 4);
    send(s, {0xFF, 2, 0});
    receive(s, 4);
  }
  std::printf("typed Up arrow to its two read key replies: %7.1f us\n",
              micros(Clock::now() - t0) / keys);

  const int asks = 500;
  t0 = Clock::now();
  for (int i = 0; i < asks; ++i) {
    send(s, {0xFF, 2, 2});
    receive(s, 8);
  }
  std::printf("get cursor position (asks the terminal):    %7.1f us\n",
              micros(Clock::now() - t0) / asks);

  send(s, {0xFF, 2, 0});  // read key waits
  usleep(200000);
  double c0 = cpuSeconds(s.pid);
  auto w0 = Clock::now();
  sleep(3);
  double cpu = cpuSeconds(s.pid) - c0;
  double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  std::printf("CPU while read key waits:                   %7.2f %% of a core\n", 100 * cpu / wall);

  [[maybe_unused]] ssize_t w = write(s.terminal, "\033[21~S", 6);  // F10 S
  int status = 0;
  waitpid(s.pid, &status, 0);
  std::printf("F10 S: exit code %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
