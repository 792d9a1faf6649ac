// Fuzz target: arbitrary bytes from the board, fed through the server loop to every service
// class. The host is replaced by fakes: files live in memory, commands never run, the
// terminal and the clock are recordings, the graphics screen is memory only. The first byte
// of the input chooses the SVGA mode (and, for two of its values, the request trace) and how many
// of the bytes after it are typed as keys before the link bytes; whenever the server waits for a
// key, Enter is typed. The same bytes are also read as what a linkops Ethernet link adapter sends:
// the open's answer, then replies and events cut into pieces whose size the first byte chooses.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "console/key_queue.h"
#include "console/keyboard.h"
#include "console/log_file.h"
#include "console/memory_files.h"
#include "console/pending_input.h"
#include "console/term_services.h"
#include "core/link.h"
#include "core/messages.h"
#include "core/server_loop.h"
#include "core/terminal_output.h"
#include "core/video_state.h"
#include "fuzz/memory_host_files.h"
#include "graphics/pixel_graphics.h"
#include "graphics/user_services.h"
#include "platform/host/process_runner.h"
#include "platform/link/linkops_packets.h"
#include "platform/system/exit.h"
#include "platform/system/stop.h"
#include "platform/video/dac.h"
#include "platform/video/graphics_screen.h"
#include "services/exe_services.h"
#include "services/file_lookup.h"
#include "startup/request_trace.h"
#include "support/fakes.h"

namespace vx::fuzz {
namespace {

// The board's bytes, taken in order; once they are used up the link stays silent and every
// wait moves the clock on, so a request cut short ends in a link timeout.
class FuzzLinkPort : public LinkPort {
 public:
  FuzzLinkPort(test::FakeClock& clock, const uint8_t* data, size_t size)
      : clock_(clock), data_(data), size_(size) {}
  bool exhausted() const { return pos_ >= size_; }

  bool inputReady() override { return pos_ < size_; }
  uint8_t readInput() override { return pos_ < size_ ? data_[pos_++] : 0; }
  bool outputReady() override { return true; }
  void writeOutput(uint8_t) override { ++sent_; }
  void writeStatus(int, uint8_t) override {}
  void writeReset(uint8_t) override {}
  void flush() override {}
  void waitInput(int ms) override { clock_.nowMs += ms > 0 ? ms : 1; }
  void waitOutput(int ms) override { clock_.nowMs += ms > 0 ? ms : 1; }

 private:
  test::FakeClock& clock_;
  const uint8_t* data_;
  size_t size_, pos_ = 0;
  size_t sent_ = 0;
};

class NoProcesses : public ProcessRunner {
 public:
  int runCommand(const std::string&) override { return 0; }
  int runShell() override { return -1; }
};

void serve(const uint8_t* data, size_t size) {
  if (size == 0) return;
  int svgaMode = (data[0] & 7) < 5 ? (data[0] & 7) - 1 : -1;  // -1 (VGA) or SVGA 0..3
  size_t keyCount = data[0] >> 3;
  ++data;
  --size;
  if (keyCount > size) keyCount = size;

  test::FakeClock clock;
  test::FakeConsole console;
  for (size_t i = 0; i < keyCount; ++i) console.keys.push_back(data[i]);
  FuzzLinkPort port(clock, data + keyCount, size - keyCount);
  test::FakeEventWait wait;
  wait.onWait = [&](unsigned, int ms) {
    clock.nowMs += ms > 0 ? ms : 1;
    if (console.keys.empty()) console.keys.push_back(13);
  };

  ErrorCode lastError = kNoError;
  Messages messages(console);
  MemoryHostFiles files;
  FileLookup lookup(files, std::string("/install"), lastError);
  Link link(port, clock, console, lastError);
  // Every line of the trace is one line, however odd the fields it shows.
  std::optional<RequestTrace> trace;
  if ((data[-1] & 7) >= 6) {
    trace.emplace([](std::string_view line) {
      if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
        __builtin_trap();
    });
    link.setTap(&*trace);
  }
  VideoState video;
  TerminalOutput terminal(console, video);
  Dac dac;
  MemoryScreen screen;
  PixelGraphics graphics(dac, console);
  graphics.setScreen(&screen);
  terminal.setGraphics(&graphics);
  UserServices user(link, console, video, terminal, graphics, dac, svgaMode);
  NoProcesses runner;
  ExeServices exe(link, console, messages, wait, clock, files, lookup, runner, video, lastError);
  test::MemoryFiles logFiles;
  LogFile log(console, logFiles.opener());
  terminal.setLog(&log);
  KeyQueue keys(messages);
  Keyboard keyboard(console, messages, keys, log);
  PendingInput pending;
  TermServices term(link, console, wait, video, pending, keys, keyboard, log);
  term.setGraphics(&graphics);
  term.setDac(&dac);
  ServerLoop loop(link, terminal, console, wait, messages,
                  ServerLoopHandlers{.exe = [&] { exe.handle(); },
                                     .term = [&] { term.serve(); },
                                     .user = [&] { user.serve(); },
                                     .keyboardPoll = [&] { return keyboard.poll(); }});
  stop::clear();
  try {
    while (!port.exhausted() && !stop::breakRequested()) loop.pass();
  } catch (const ExitRequest&) {
    // The stop request, a stop hotkey or an error message: the server would end here.
  } catch (const HostError&) {
  }
  graphics.setScreen(nullptr);
}

void readAdapter(const uint8_t* data, size_t size) {
  if (size == 0) return;
  size_t piece = data[0] % 32 + 1;
  ++data;
  --size;
  for (size_t n = 0; n <= size && n <= linkops::kOpenReplySize; ++n)
    if (linkops::parseOpenReply(data, n).kind != linkops::OpenAnswer::kNeedMore) break;
  linkops::PacketReader reader;
  try {
    for (size_t i = 0; i < size; i += piece) {
      reader.feed(data + i, std::min(piece, size - i));
      while (auto packet = reader.next())
        if (packet->body.size() > linkops::kFragment + linkops::kMaxHeader) __builtin_trap();
    }
  } catch (const linkops::ProtocolError&) {
    // A peer that speaks linkops wrongly: the server ends with a message.
  }
}

}  // namespace
}  // namespace vx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::fuzz::serve(data, size);
  vx::fuzz::readAdapter(data, size);
  return 0;
}
