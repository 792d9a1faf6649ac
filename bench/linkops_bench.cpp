// Prints what a linkops Ethernet link adapter costs the real server, against the board
// simulator behind its linkops adapter with a network delay: the round trip of a small
// request, plain text throughput, write file throughput (64 KiB requests, whose data the
// server takes in block reads; to /dev/null, so that the disk does not count) and the CPU an
// idle server uses. The same session over the simulator's plain links (exec:, tcp:) runs
// beside it for the ratios.
//
// Then, at 0, 1 and 5 ms each way, what TIME&DATE, read key and a read file of 2000 bytes
// cost in adapter commands and time, and the time of a line typed a key at a time and of a
// paste of 300 characters.
//
//   linkops_bench [delay-ms-each-way (default 1)] [path-to-vorlix]
//   linkops_bench --round-trips [path-to-vorlix]     (the second table only)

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

#include "bench/proc_stats.h"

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

struct Figures {
  double requestMs = 0, textKBs = 0, writeKBs = 0, idlePercent = 0;
  bool ok = false;
  bool timedOut = false;  // the session showed a link timeout
};

// Types `line` (and then `after`, keys that it reads) and waits for the number that `check`
// prints; the seconds it took.
double timed(Process& server, std::string& seen, const std::string& line, int marker,
             const std::string& after = "") {
  std::string shown = std::to_string(marker) + " ";
  auto t0 = Steady::now();
  std::string typed = line + " " + std::to_string(marker + 1) + " 1 - .\r" + after;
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

// The number printed right before the marker of the last timed line; -1 when there is none.
long printed(const std::string& seen, int marker) {
  size_t at = seen.rfind(" " + std::to_string(marker) + " ");
  if (at == std::string::npos) return -1;
  size_t start = seen.rfind(' ', at - 1);
  if (start == std::string::npos) return -1;
  return std::strtol(seen.c_str() + start + 1, nullptr, 10);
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
  // A request cut short by a link timeout gets no reply (and its bytes are read as traffic):
  // a peer that took more than a second to send or take bytes, which on a loaded machine is
  // the machine, not the link.
  f.timedOut = seen.find("<timeout>") != std::string::npos;
  if (!written && !f.timedOut) {
    std::string tail = seen.substr(seen.size() > 300 ? seen.size() - 300 : 0);
    std::fprintf(stderr, "a write file request failed: ...%s\n", tail.c_str());
  }
  usleep(500000);
  long before = vx::bench::cpuTicks(server.pid);
  auto t0 = Steady::now();
  usleep(5000000);
  long after = vx::bench::cpuTicks(server.pid);
  double seconds = std::chrono::duration<double>(Steady::now() - t0).count();
  f.idlePercent = 100.0 * static_cast<double>(after - before) / sysconf(_SC_CLK_TCK) / seconds;
  if (write(server.in, "BYE\r", 4) < 0) return f;
  int status = 0;
  waitpid(server.pid, &status, 0);
  f.ok = empty > 0 && request > 0 && line > 0 && block > 0 && (written || f.timedOut);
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

// What the small requests, a typed line and a paste cost over the simulator's linkops adapter
// with `delay` ms each way: the adapter's commands each takes (counted by the simulator) and
// the time, also in round trips of the network alone (twice the delay).
struct RoundTrips {
  double commands[3] = {}, ms[3] = {};  // TIME&DATE, read key, read file of 2000 bytes
  double typedMs = 0, typedKeyMs = 0, pasteMs = 0, pasteCommands = 0;
  int typedKeys = 0;
  bool ok = false;
};
constexpr const char* kRequestNames[3] = {"TIME&DATE", "read key (typed ahead)",
                                          "read file, 2000 bytes"};
constexpr int kPasteLength = 300;

RoundTrips roundTrips(const std::string& vorlix, const std::string& boardBin, int delay) {
  RoundTrips r;
  std::string address;
  Process board = listeningBoard(boardBin, "linkops", {"--delay", std::to_string(delay)}, address);
  Process server = spawn({vorlix}, {"VORLIX_LINK=" + address, "VORLIX_VIDEO=none"});
  std::string seen;
  auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "linkops at %d ms each way: %s failed: ...%s\n", delay, what.c_str(),
                 seen.substr(seen.size() > 200 ? seen.size() - 200 : 0).c_str());
    kill(server.pid, SIGTERM);
    kill(board.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    waitpid(board.pid, nullptr, 0);
    return r;
  };
  if (!readUntil(server.out, seen, "Re-connecting...")) return fail("the start");
  int marker = 1000;
  auto run = [&](const std::string& line, const std::string& after = "") {
    return timed(server, seen, line, marker += 10, after);
  };
  run(": T 0 ?DO TIME&DATE 2DROP 2DROP 2DROP LOOP ;");
  run(": K 0 ?DO KEY DROP LOOP ;");
  run("CREATE B 2000 ALLOT");
  run(": R S\" /dev/zero\" R/O BIN OPEN-FILE DROP SWAP 0 ?DO B 2000 2 PICK READ-FILE 2DROP "
      "LOOP CLOSE-FILE DROP ;");
  const int n = delay >= 5 ? 40 : 200;
  const char* words[3] = {"T", "K", "R"};
  for (int k = 0; k < 3; ++k) {
    std::string keys = k == 1 ? std::string(static_cast<size_t>(n), 'x') : "";
    auto count = [&](int times) {
      return "ADAPTER-COMMANDS " + std::to_string(times) + " " + words[k] +
             " ADAPTER-COMMANDS SWAP - .";
    };
    double t0 = run(count(0));
    long c0 = printed(seen, marker);
    double t = run(count(n), keys);
    long c = printed(seen, marker);
    if (t0 < 0 || t < 0 || c0 < 0 || c < 0)
      return fail(std::string("the ") + kRequestNames[k] + " row");
    r.commands[k] = static_cast<double>(c - c0) / n;
    r.ms[k] = (t - t0) * 1000 / n;
  }
  // A line typed a key at a time, each once the one before has shown, then its Enter: the
  // time from its first key to the answer.
  marker += 10;
  const std::string line = "1 2 + 3 * 4 - 5 . " + std::to_string(marker + 1) + " 1 - .";
  const std::string shown = std::to_string(marker) + " ";
  auto t0 = Steady::now();
  for (char c : line + "\r") {
    size_t before = seen.size();
    if (write(server.in, &c, 1) < 0) return fail("the typed line");
    // The echo, or at the end the answer.
    while (c == '\r' ? seen.find(shown, before) == std::string::npos : seen.size() == before) {
      pollfd p{server.out, POLLIN, 0};
      char buf[4096];
      ssize_t got = poll(&p, 1, 10000) > 0 ? read(server.out, buf, sizeof buf) : -1;
      if (got <= 0) return fail("the typed line");
      seen.append(buf, static_cast<size_t>(got));
    }
    if (c != '\r')
      r.typedKeyMs = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  }
  r.typedMs = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  r.typedKeyMs /= static_cast<double>(line.size());
  r.typedKeys = static_cast<int>(line.size());
  // A paste: 300 characters written at once, in lines of 64 and the timed line's own end.
  std::string paste;
  while (paste.size() + 64 <= kPasteLength - 40) paste += std::string(56, ' ') + "1 DROP\r";
  run("ADAPTER-COMMANDS .");
  long c1 = printed(seen, marker);
  double tp = run(paste + std::string(kPasteLength - 12 - paste.size(), ' '));  // 12: " 1281 1 - ."
  run("ADAPTER-COMMANDS .");
  long c2 = printed(seen, marker);
  run("ADAPTER-COMMANDS .");
  long c3 = printed(seen, marker);
  if (tp < 0 || c1 < 0 || c2 < 0 || c3 < 0) return fail("the paste");
  r.pasteMs = tp * 1000;
  r.pasteCommands = static_cast<double>((c2 - c1) - (c3 - c2));
  if (write(server.in, "BYE\r", 4) < 0) return fail("the end");
  waitpid(server.pid, nullptr, 0);
  waitpid(board.pid, nullptr, 0);
  r.ok = true;
  return r;
}

void printRoundTrips(const int delays[3], const RoundTrips rows[3]) {
  std::printf("\n%-30s", "linkops, each way:");
  for (int d = 0; d < 3; ++d) std::printf("  %-31s", (std::to_string(delays[d]) + " ms").c_str());
  std::printf("\n%-30s", "");
  for (int d = 0; d < 3; ++d) std::printf("  %8s %10s %11s", "commands", "time", "round trips");
  std::printf("\n");
  auto trips = [&](int d, double ms) { return delays[d] > 0 ? ms / (2.0 * delays[d]) : 0.0; };
  auto cell = [&](int d, double commands, double ms) {
    if (!rows[d].ok) return std::printf("  %31s", "failed"), void();
    if (commands >= 0)
      std::printf("  %8.2f", commands);
    else
      std::printf("  %8s", "");
    std::printf(" %7.2f ms", ms);
    if (delays[d] > 0)
      std::printf(" %11.1f", trips(d, ms));
    else
      std::printf(" %11s", "-");
  };
  for (int k = 0; k < 3; ++k) {
    std::printf("%-30s", kRequestNames[k]);
    for (int d = 0; d < 3; ++d) cell(d, rows[d].commands[k], rows[d].ms[k]);
    std::printf("\n");
  }
  std::printf("%-30s", "a typed key (its echo)");
  for (int d = 0; d < 3; ++d) cell(d, -1, rows[d].typedKeyMs);
  std::printf("\n%-30s",
              ("a typed line, " + std::to_string(rows[0].typedKeys) + " keys, Enter").c_str());
  for (int d = 0; d < 3; ++d) cell(d, -1, rows[d].typedMs);
  std::printf("\n%-30s", ("a paste of " + std::to_string(kPasteLength) + " characters").c_str());
  for (int d = 0; d < 3; ++d) cell(d, rows[d].pasteCommands, rows[d].pasteMs);
  std::printf(
      "\n(round trips: the time over twice the delay, the network's part of one command)\n");
}

void print(const char* name, const Figures& f, const Figures& base) {
  if (!f.ok) {
    std::printf("%-28s failed\n", name);
    return;
  }
  std::printf("%-28s %9.3f ms %7.1fx %10.0f KiB/s %7.3fx %10.0f KiB/s %7.3fx %9.3f %%\n", name,
              f.requestMs, f.requestMs / base.requestMs, f.textKBs, f.textKBs / base.textKBs,
              f.writeKBs, f.writeKBs / base.writeKBs, f.idlePercent);
  if (f.timedOut)
    std::printf(
        "%-28s (a link timeout: a peer sent or took nothing for over a second, as a\n"
        "%-28s  loaded machine can make it; the figures of this row are not the link's)\n",
        "", "");
}

}  // namespace

// The table of the small requests, the typed line and the paste, at 0, 1 and 5 ms each way.
static void roundTripTable(const std::string& vorlix, const std::string& boardBin) {
  const int delays[3] = {0, 1, 5};
  RoundTrips rows[3];
  for (int d = 0; d < 3; ++d) rows[d] = roundTrips(vorlix, boardBin, delays[d]);
  printRoundTrips(delays, rows);
}

int main(int argc, char** argv) {
  // --round-trips VORLIX: only the table of round trips.
  const bool onlyRoundTrips = argc > 1 && std::string(argv[1]) == "--round-trips";
  int delay = argc > 1 && !onlyRoundTrips ? std::atoi(argv[1]) : 1;
  std::string vorlix = argc > 2 ? argv[2] : VORLIX_BIN;
  std::string boardBin = vorlix.substr(0, vorlix.rfind('/') + 1) + "vorlix-board";
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (onlyRoundTrips) {
    roundTripTable(vorlix, boardBin);
    return 0;
  }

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
  roundTripTable(vorlix, boardBin);
  return 0;
}
