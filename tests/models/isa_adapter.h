#pragma once
// A register-level model of the ISA link adapter (an INMOS B004 with its C012 link interface),
// in place of the processor's I/O ports. Behind the model runs a board (VORLIX_ISA_BOARD, a
// command; after each reset VORLIX_ISA_BOARD_AFTER_RESET when that is set).
//
// The registers, as the adapter has them:
//   data link address + 0  input data: the byte received; reading it empties the register
//   data link address + 1  output data: the byte to send; the register is full until the
//                          board has taken the byte
//   data link address + 2  input status: bit 0 set while a received byte waits
//   data link address + 3  output status: bit 0 set while the output register is empty
//   system services + 0    reset: 1 holds the transputer in reset, 0 lets it run (it then
//                          starts afresh, waiting for a boot)
//   system services + 1    analyse
// The adapter sits at 0x150 and 0x160 unless VORLIX_ISA_ADDRESS says otherwise ("0x200,0x210",
// its jumpers). The status registers' other bits read as ones, as nothing promises what they hold.
// A byte the board sends shows in the input status only VORLIX_ISA_LATE_US microseconds after it
// came (a board that answers late), one byte at a time.
//
// What no adapter would take quietly (reading the input data while the status is clear,
// writing the output data while the register is full, a port outside the adapter's) is
// reported on standard error as "isa model: ...". VORLIX_ISA_LOG names a file that gets a
// line for each reset and each board started ("board PID"). VORLIX_ISA_COUNTS names a file
// where the port reads and writes (the I/O cycles) and the bytes are counted (link_counts.h).

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "board_process.h"
#include "link_counts.h"
#include "platform/link/b004_link.h"

namespace vxmodel {

namespace isa_detail {

inline void say(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) std::fprintf(stderr, "isa model: %s\n", line);
}

inline void logLine(const char* format, ...) {
  const char* path = std::getenv("VORLIX_ISA_LOG");
  if (!path) return;
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fputc('\n', f);
  std::fclose(f);
}

}  // namespace isa_detail

class IsaAdapter : public vx::IoPorts {
 public:
  static LinkCounts& counts() {
    static LinkCounts& c = sharedCounts("VORLIX_ISA_COUNTS");
    return c;
  }

  IsaAdapter() {
    if (const char* at = std::getenv("VORLIX_ISA_ADDRESS")) {
      char* end = nullptr;
      base_ = static_cast<uint16_t>(std::strtol(at, &end, 0));
      if (*end == ',') services_ = static_cast<uint16_t>(std::strtol(end + 1, nullptr, 0));
    }
    if (const char* late = std::getenv("VORLIX_ISA_LATE_US")) lateUs_ = std::atoll(late);
    start(false);
  }
  ~IsaAdapter() override { board_.stop(); }

  uint8_t in(uint16_t port) override {
    ++counts().cycles;
    ++inModel;
    uint8_t v = read(port);
    --inModel;
    return v;
  }

  void out(uint16_t port, uint8_t value) override {
    ++counts().cycles;
    ++inModel;
    write(port, value);
    --inModel;
  }

 private:
  uint8_t read(uint16_t port) {
    using isa_detail::say;
    if (port == base_ + 2) return 0xFE | (inputFull() ? 1 : 0);
    if (port == base_ + 3) return 0xFE | (outputEmpty() ? 1 : 0);
    if (port == base_) {
      if (!inputFull()) say("input data read while no byte had come");
      full_ = false;
      ++counts().bytesIn;
      return input_;
    }
    say("read of port 0x%x, which is not the adapter's", port);
    return 0xFF;
  }

  void write(uint16_t port, uint8_t value) {
    using isa_detail::logLine;
    using isa_detail::say;
    if (port == base_ + 1) {
      if (!outputEmpty()) {
        say("output data 0x%02x written while the register was full: lost", value);
        return;
      }
      if (!reset_) board_.give(value);
      ++counts().bytesOut;
    } else if (port == base_ + 2 || port == base_ + 3) {
      // The interrupt enables: the server only polls, so they stay off.
      if (value & 2) say("interrupt enabled in status register %d", port - base_);
    } else if (port == services_) {
      bool hold = value & 1;
      if (hold && !reset_) {
        board_.stop();
        full_ = false;
        logLine("reset");
      } else if (!hold && reset_) {
        start(true);
      }
      reset_ = hold;
    } else if (port == services_ + 1) {
      if (value & 1) say("analyse asserted");
    } else {
      say("write of 0x%02x to port 0x%x, which is not the adapter's", value, port);
    }
  }

  void start(bool afterReset) {
    board_.startFrom("VORLIX_ISA_BOARD", afterReset);
    isa_detail::logLine("board %d", static_cast<int>(board_.pid()));
  }

  // A byte has been received and has waited its time.
  bool inputFull() {
    if (full_) return true;
    if (reset_ || !board_.hasSent()) return false;
    long long now = nowUs();
    if (cameAt_ < 0) cameAt_ = now;
    if (now - cameAt_ < lateUs_ || !board_.take(input_)) return false;
    cameAt_ = -1;
    full_ = true;
    return true;
  }

  bool outputEmpty() const { return reset_ || board_.tookAll(); }

  uint16_t base_ = 0x150, services_ = 0x160;
  BoardProcess board_;
  long long lateUs_ = 0, cameAt_ = -1;
  uint8_t input_ = 0;
  bool full_ = false, reset_ = false;
};

}  // namespace vxmodel
