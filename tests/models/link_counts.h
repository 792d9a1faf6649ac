#pragma once
// What a model of a link adapter counts of the host's work, for the benchmarks: the host's
// calls (the device's opens, closes, requests, reads and writes, its polls and timers, its
// other reads and writes), the bytes each way and the adapter's I/O cycles (a port read or
// write on the ISA bus). The counts live in a file shared with the benchmark (the environment
// variable that the model names holds its path), which reads them while the host runs.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace vxmodel {

struct LinkCounts {
  long long opens, closes, requests, reads, writes, polls, timers, others;
  long long bytesIn, bytesOut;  // from the board, to the board
  long long cycles;

  long long calls() const {
    return opens + closes + requests + reads + writes + polls + timers + others;
  }
};

// The counts of the file that `variable` names, or a scratch copy when it names none.
inline LinkCounts& sharedCounts(const char* variable) {
  static LinkCounts scratch{};
  const char* path = std::getenv(variable);
  if (!path || !*path) return scratch;
  int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return scratch;
  if (::ftruncate(fd, sizeof(LinkCounts)) != 0) {
    ::close(fd);
    return scratch;
  }
  void* at = ::mmap(nullptr, sizeof(LinkCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  return at == MAP_FAILED ? scratch : *static_cast<LinkCounts*>(at);
}

// Nonzero while the model itself runs: its own calls (a look at the board's socket) are not
// the host's.
inline int inModel = 0;

}  // namespace vxmodel
