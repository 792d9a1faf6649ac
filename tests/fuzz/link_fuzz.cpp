// Fuzz target: arbitrary bytes from the board, fed through the server loop to every service
// class. The host is replaced by fakes: files live in memory, commands never run, the
// terminal and the clock are recordings, the graphics screen is memory only. The first byte
// of the input chooses the SVGA mode (and, for two of its values, the request trace) and how many
// of the bytes after it are typed as keys before the link bytes; whenever the server waits for a
// key, Enter is typed. The same bytes are also read as what a linkops Ethernet link adapter sends:
// the open's answer, then replies and events cut into pieces whose size the first byte chooses.
// And they are read as the board's character stream by every consumer of it, in pieces whose
// size the first byte chooses, and whole: both ways give the same. Last, they are read as what
// a browser sends the web screen: a request head, and a key message.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "console/key_queue.h"
#include "console/keyboard.h"
#include "console/log_file.h"
#include "console/memory_files.h"
#include "console/pc_screen.h"
#include "console/pending_input.h"
#include "console/term_services.h"
#include "core/link.h"
#include "core/messages.h"
#include "core/server_loop.h"
#include "core/terminal_output.h"
#include "core/video_state.h"
#include "fuzz/memory_host_files.h"
#include "graphics/pixel_graphics.h"
#include "graphics/teletype.h"
#include "graphics/user_services.h"
#include "platform/host/process_runner.h"
#include "platform/link/linkops_packets.h"
#include "platform/system/exit.h"
#include "platform/system/stop.h"
#include "platform/terminal/monochrome.h"
#include "platform/terminal/terminal_text.h"
#include "platform/terminal/text_tokens.h"
#include "platform/video/dac.h"
#include "platform/video/graphics_screen.h"
#include "platform/web/web_keys.h"
#include "platform/web/web_request.h"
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

  // One byte at a time, as through an adapter's data register.
  std::span<const uint8_t> bufferedInput() override {
    if (pos_ >= size_) return {};
    return {data_ + pos_, 1};
  }
  void consumeInput(size_t n) override { pos_ += n; }
  size_t writeOutputs(const uint8_t*, size_t n) override {
    sent_ += n;
    return n;
  }
  void writeReset(uint8_t) override {}
  bool flush(int) override { return true; }
  void waitInput(int ms) override { clock_.nowMs += ms > 0 ? ms : 1; }
  bool waitOutput(int ms) override {
    clock_.nowMs += ms > 0 ? ms : 1;
    return true;
  }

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

  Messages messages(console);
  MemoryHostFiles files;
  FileLookup lookup(files, std::string("/install"));
  Link link(port, clock, console);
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
  ExeServices exe(link, console, messages, wait, clock, files, lookup, runner, video);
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
                  ServerLoopHandlers{.exe = [&] { exe.serve(); },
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

// A screen of cells that keeps nothing but checks that every cell written is on it.
class CheckedCells : public TextSurface {
 public:
  int columns() const override { return 80; }
  int rows() const override { return 25; }
  void put(int column, int row, uint8_t, uint8_t) override {
    if (column < 0 || column >= 80 || row < 0 || row >= 25) __builtin_trap();
    ++puts;
  }
  void fill(int, int, int, int, uint8_t) override {}
  void scrollUp(uint8_t) override {}
  size_t puts = 0;
};

// What the stream comes to in each consumer.
struct StreamReading {
  TerminalText terminal;
  TerminalText plain{{.followCursor = true}, [](int& c, int& r) { c = 80, r = 24; }};
  MonochromeFilter monochrome;
  Transcript transcript;
  CheckedCells cells;
  Teletype teletype;
  std::string terminalOut, plainOut, monochromeOut, transcriptOut;

  explicit StreamReading(C1Form c1, bool translate)
      : terminal({.filter = true,
                  .monochrome = true,
                  .translate = translate,
                  .followCursor = true,
                  .followLine = true,
                  .c1 = c1},
                 [](int& c, int& r) { c = 80, r = 24; }) {
    teletype.setSurface(&cells);
  }
  void write(std::string_view piece) {
    terminal.write(piece, terminalOut);
    plain.write(piece, plainOut);
    monochromeOut += monochrome.filter(piece);
    transcript.take(piece, transcriptOut);
    teletype.write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
  }
  bool operator==(const StreamReading& o) const {
    return terminalOut == o.terminalOut && plainOut == o.plainOut &&
           monochromeOut == o.monochromeOut && transcriptOut == o.transcriptOut &&
           terminal.row() == o.terminal.row() && terminal.column() == o.terminal.column() &&
           plain.row() == o.plain.row() && plain.column() == o.plain.column() &&
           teletype.row() == o.teletype.row() && teletype.column() == o.teletype.column() &&
           cells.puts == o.cells.puts;
  }
};

void readStream(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const size_t piece = data[0] % 17 + 1;
  const C1Form c1 = static_cast<C1Form>(data[0] / 17 % 3);
  const bool translate = data[0] & 0x80;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  StreamReading whole(c1, translate), pieces(c1, translate);
  whole.write(bytes);
  for (size_t i = 0; i < bytes.size(); i += piece) pieces.write(bytes.substr(i, piece));
  if (!(whole == pieces)) __builtin_trap();
  // The plain reading passes every byte; the filtered one never lets a C1 control through
  // in the form the terminal reads.
  if (whole.plainOut != bytes) __builtin_trap();
  if (!translate && c1 == C1Form::kEightBit)
    for (char ch : whole.terminalOut)
      if (static_cast<uint8_t>(ch) >= 0x80 && static_cast<uint8_t>(ch) <= 0x9F) __builtin_trap();
  if (!translate && c1 == C1Form::kUtf8)
    for (size_t i = 0; i + 1 < whole.terminalOut.size(); ++i)
      if (static_cast<uint8_t>(whole.terminalOut[i]) == 0xC2 &&
          static_cast<uint8_t>(whole.terminalOut[i + 1]) >= 0x80 &&
          static_cast<uint8_t>(whole.terminalOut[i + 1]) <= 0x9F)
        __builtin_trap();
}

void readWebRequest(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t end = web::headEnd(bytes);
  const std::string_view head = end ? bytes.substr(0, end - 2) : bytes;
  const web::Answer a =
      web::answer(web::parseRequest(head),
                  {.ownHost = "127.0.0.1", .token = "0123456789abcdef", .page = "page"});
  if (a.response.empty()) __builtin_trap();  // every request gets an answer
  unsigned modifiers = 0;
  std::string_view key;
  if (web::parseKeyMessage(bytes, modifiers, key)) (void)web::keyBytes(key, modifiers);
}

}  // namespace
}  // namespace vx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::fuzz::serve(data, size);
  vx::fuzz::readAdapter(data, size);
  vx::fuzz::readStream(data, size);
  vx::fuzz::readWebRequest(data, size);
  return 0;
}
