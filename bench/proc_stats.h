#pragma once
// What /proc says of a process, for the benchmarks and the tests: its processor time and its
// memory.

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vx::bench {

// The processor time (user and system) a process has used so far, in clock ticks.
inline long cpuTicks(pid_t pid) {
  // The file is one line. A process that has ended gives an empty one (getline takes the
  // failed read as the end), and its time as 0.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  std::getline(f, all);
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(all.substr(close + 1));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

// The processor time a process has used so far, in microseconds: the scheduler's count, finer
// than the clock ticks, or the ticks where the kernel keeps no scheduler statistics.
inline long long cpuMicros(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = 0;
  if (in >> ns) return ns / 1000;
  return static_cast<long long>(cpuTicks(pid)) * 1000000 / sysconf(_SC_CLK_TCK);
}

// A figure of /proc/PID/status in kB (VmRSS, VmHWM), or a count (Threads); -1 when absent.
inline long statusKiB(pid_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

}  // namespace vx::bench
