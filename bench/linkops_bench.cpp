// Prints what a linkops Ethernet link adapter costs the real server, against the board
// simulator behind its linkops adapter with a network delay: the round trip of a small
// request, plain text throughput, write file throughput (64 KiB requests, whose data the
// server takes in block reads; to /dev/null, so that the disk does not count) and the CPU an
// idle server uses. The same session over the simulator's plain links (exec:, tcp:) runs
// beside it for the ratios.
//
//   linkops_bench [delay-ms-each-way (default 1)] [path-to-vorlix]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

struct Process {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

Process spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) std::exit(2);
  Process p;
  p.pid = fork();
  if (p.pid == 0) {
    dup2(in[0], 0), dup2(out[1], 1), dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]), close(out[1]), close(err[1]);
  p.in = in[1], p.out = out[0], p.err = err[0];
  return p;
}

// Reads fd into `seen` until it holds `marker`; false after timeoutMs.
bool readUntil(int fd, std::string& seen, const std::string& marker, int timeoutMs = 60000) {
  auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
  while (seen.find(marker) == std::string::npos) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

long cpuTicks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

struct Figures {
  double requestMs = 0, textKBs = 0, writeKBs = 0, idlePercent = 0;
  bool ok = false;
};

// Types `line` and waits for the number that `check` prints; the seconds it took.
double timed(Process& server, std::string& seen, const std::string& line, int marker) {
  std::string shown = std::to_string(marker) + " ";
  auto t0 = Steady::now();
  std::string typed = line + " " + std::to_string(marker + 1) + " 1 - .\r";
  if (write(server.in, typed.data(), typed.size()) < 0) return -1;
  size_t from = seen.size();
  // Only what came after the line was typed counts.
  while (seen.find(shown, from) == std::string::npos) {
    pollfd p{server.out, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return -1;
    char buf[65536];
    ssize_t n = read(server.out, buf, sizeof buf);
    if (n <= 0) return -1;
    seen.append(buf, static_cast<size_t>(n));
  }
  return std::chrono::duration<double>(Steady::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs `word` with counts doubling from 1 until one run lasts at least kLongRun seconds beyond
// what a typed line costs alone (`empty`), then twice more with that count: the median
// seconds per unit of count, or -1 when the server did not answer. Long runs make the time
// the last bytes of a burst take to come (a linkops read waits out its timeout for them) a
// small part of the figure.
constexpr double kLongRun = 1.0;

double perUnit(Process& server, std::string& seen, const std::string& word, double empty,
               int& marker) {
  long n = 1;
  double t;
  for (;; n *= 2) {
    t = timed(server, seen, std::to_string(n) + " " + word, marker += 10);
    if (t < 0) return -1;
    if (t - empty >= kLongRun || n >= (1L << 24)) break;
  }
  std::vector<double> each = {(t - empty) / static_cast<double>(n)};
  for (int k = 0; k < 2; ++k) {
    t = timed(server, seen, std::to_string(n) + " " + word, marker += 10);
    if (t < 0) return -1;
    each.push_back((t - empty) / static_cast<double>(n));
  }
  return median(each);
}

Figures run(const std::string& vorlix, const std::string& link, Process* board) {
  Figures f;
  Process server = spawn({vorlix}, {"VORLIX_LINK=" + link, "VORLIX_VIDEO=none"});
  std::string seen;
  if (!readUntil(server.out, seen, "Re-connecting...")) {
    std::fprintf(stderr, "no start: %s\n", seen.c_str());
    return f;
  }
  const std::string text(64, 'x');
  int marker = 1000;
  timed(server, seen, ": T 0 ?DO TIME&DATE 2DROP 2DROP 2DROP LOOP ;", marker += 10);
  timed(server, seen, ": P 0 ?DO .\" " + text + "\" CR LOOP ;", marker += 10);
  // W writes n requests of 64 KiB; E gathers the error codes of its requests.
  timed(server, seen, "65536 GROW CREATE B 65536 ALLOT VARIABLE E 0 E !", marker += 10);
  timed(server, seen,
        ": W S\" /dev/null\" W/O BIN CREATE-FILE E @ OR E ! SWAP 0 ?DO B 65536 2 PICK "
        "WRITE-FILE E @ OR E ! LOOP CLOSE-FILE E @ OR E ! ;",
        marker += 10);
  std::vector<double> empties;
  for (int k = 0; k < 5; ++k) empties.push_back(timed(server, seen, "0 T", marker += 10));
  double empty = median(empties);
  double request = perUnit(server, seen, "T", empty, marker);
  double line = perUnit(server, seen, "P", empty, marker);
  double block = perUnit(server, seen, "W", empty, marker);
  f.requestMs = request * 1000;
  f.textKBs = (text.size() + 2) / 1024.0 / line;
  f.writeKBs = 64.0 / block;
  // The line echoes, then the error codes print: "... - . 0 <marker> ".
  size_t from = seen.size();
  timed(server, seen, "E @ .", marker += 10);
  bool written = seen.find("- . 0 " + std::to_string(marker) + " ", from) != std::string::npos;
  if (!written) {
    std::string tail = seen.substr(seen.size() > 300 ? seen.size() - 300 : 0);
    std::fprintf(stderr, "a write file request failed (%s): ...%s\n",
                 seen.find("<timeout>") != std::string::npos ? "timeout seen" : "no timeout",
                 tail.c_str());
  }
  usleep(500000);
  long before = cpuTicks(server.pid);
  auto t0 = Steady::now();
  usleep(5000000);
  long after = cpuTicks(server.pid);
  double seconds = std::chrono::duration<double>(Steady::now() - t0).count();
  f.idlePercent = 100.0 * static_cast<double>(after - before) / sysconf(_SC_CLK_TCK) / seconds;
  if (write(server.in, "BYE\r", 4) < 0) return f;
  int status = 0;
  waitpid(server.pid, &status, 0);
  f.ok = empty > 0 && request > 0 && line > 0 && block > 0 && written;
  if (board) waitpid(board->pid, nullptr, 0);
  return f;
}

// The simulator listening on a port of its choosing; `address` gets where.
Process listeningBoard(const std::string& boardBin, const std::string& scheme,
                       const std::vector<std::string>& extra, std::string& address) {
  std::vector<std::string> argv = {boardBin, "--no-boot", "--listen", scheme + ":127.0.0.1:0"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  Process b = spawn(argv, {});
  std::string err;
  readUntil(b.err, err, "\n", 5000);
  const std::string prefix = "vorlix-board: listening on ";
  address =
      err.rfind(prefix, 0) == 0 ? err.substr(prefix.size(), err.find('\n') - prefix.size()) : "";
  return b;
}

void print(const char* name, const Figures& f, const Figures& base) {
  if (!f.ok) {
    std::printf("%-28s failed\n", name);
    return;
  }
  std::printf("%-28s %9.3f ms %7.1fx %10.0f KiB/s %7.3fx %10.0f KiB/s %7.3fx %9.3f %%\n", name,
              f.requestMs, f.requestMs / base.requestMs, f.textKBs, f.textKBs / base.textKBs,
              f.writeKBs, f.writeKBs / base.writeKBs, f.idlePercent);
}

}  // namespace

int main(int argc, char** argv) {
  int delay = argc > 1 ? std::atoi(argv[1]) : 1;
  std::string vorlix = argc > 2 ? argv[2] : VORLIX_BIN;
  std::string boardBin = vorlix.substr(0, vorlix.rfind('/') + 1) + "vorlix-board";
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  std::printf(
      "The board simulator, no boot: a request is TIME&DATE (one EXE request, three "
      "words back),\nplain text is lines of 64 characters, write file is requests of 64 KiB; each "
      "the median of\nthree runs of a second or more. Idle: 5 s at the prompt.\n\n");
  std::printf("%-28s %12s %8s %16s %8s %16s %8s %11s\n", "link", "request", "ratio", "plain text",
              "ratio", "write file", "ratio", "idle CPU");
  Figures exec = run(vorlix, "exec:" + boardBin + " --no-boot", nullptr);
  print("exec: (pipe, no delay)", exec, exec);
  std::string address;
  Process tcpBoard = listeningBoard(boardBin, "tcp", {}, address);
  Figures tcp = run(vorlix, address, &tcpBoard);
  print("tcp: (loopback, no delay)", tcp, exec);
  Process plain = listeningBoard(boardBin, "linkops", {}, address);
  Figures linkops0 = run(vorlix, address, &plain);
  print("linkops: (no delay)", linkops0, exec);
  Process delayed =
      listeningBoard(boardBin, "linkops", {"--delay", std::to_string(delay)}, address);
  Figures linkopsDelayed = run(vorlix, address, &delayed);
  std::string name = "linkops: (" + std::to_string(delay) + " ms each way)";
  print(name.c_str(), linkopsDelayed, exec);
  if (linkopsDelayed.ok)
    std::printf(
        "\nAt %d ms each way one command round trip is at least %d ms: a request costs "
        "%.1f of them.\n",
        delay, 2 * delay, linkopsDelayed.requestMs / (2.0 * delay));
  return 0;
}
