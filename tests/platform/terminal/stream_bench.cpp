// What reading the board's character stream costs, per consumer, on coloured text with bytes
// from 0x80 up (the content of bulk_bench's coloured block output row) and on plain lines:
// the tokenizer alone, with each consumer, and libvterm's parser layer (the one the tests'
// terminal uses) doing the tokenizer's work, side by side in one run. The limit beside them is
// where the console's output goes: the bytes written to a pipe that a reader drains, and each
// row is also given as a share of it.
//
//   stream_bench [megabytes]

#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/sample_text.h"
#include "console/pc_screen.h"
#include "graphics/teletype.h"
#include "platform/terminal/terminal_text.h"
#include "platform/terminal/text_runs.h"
#include "platform/terminal/text_tokens.h"

using namespace vx;

namespace {

// MB/s of `work` over the data in pieces of 10000 bytes (as block output writes them).
double rate(const std::vector<uint8_t>& data, int reps,
            const std::function<void(const uint8_t*, size_t)>& work) {
  auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < reps; ++r)
    for (size_t i = 0; i < data.size(); i += 10000)
      work(data.data() + i, std::min<size_t>(10000, data.size() - i));
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(data.size()) * reps / s / 1e6;
}

struct Counting : TextSink {
  size_t texts = 0, controls = 0, sequences = 0;
  void text(const uint8_t*, size_t) override { ++texts; }
  void control(uint8_t) override { ++controls; }
  void sequence(const Sequence&) override { ++sequences; }
};

// libvterm's parser with callbacks that count as the sink above does; its text callback finds
// the end of the run itself, as libvterm leaves that to its user.
int vtText(const char* bytes, size_t len, void* user) {
  ++static_cast<Counting*>(user)->texts;
  size_t n = textRun(reinterpret_cast<const uint8_t*>(bytes), len);
  return static_cast<int>(n > 0 ? n : 1);
}
int vtControl(unsigned char, void* user) {
  ++static_cast<Counting*>(user)->controls;
  return 1;
}
int vtEscape(const char*, size_t, void* user) {
  ++static_cast<Counting*>(user)->sequences;
  return 1;
}
int vtCsi(const char*, const long[], int, const char*, char, void* user) {
  ++static_cast<Counting*>(user)->sequences;
  return 1;
}
int vtOsc(const char*, size_t, void* user) {
  ++static_cast<Counting*>(user)->sequences;
  return 1;
}
int vtDcs(const char*, size_t, void* user) {
  ++static_cast<Counting*>(user)->sequences;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 8;
  const int reps = 5;
  struct Content {
    const char* name;
    std::vector<uint8_t> data;
  } contents[] = {{"coloured, bytes >= 0x80", bench::colouredText(mb << 20)},
                  {"plain lines", bench::plainLines(mb << 20)}};
  std::printf("%-40s %24s %24s\n", "MB/s (share of the limit)", contents[0].name, contents[1].name);
  double limit[2] = {0, 0};
  auto row = [&](const char* title,
                 const std::function<std::function<void(const uint8_t*, size_t)>()>& make) {
    double r[2];
    for (int k = 0; k < 2; ++k) {
      r[k] = rate(contents[k].data, reps, make());
      if (limit[k] == 0) limit[k] = r[k];
    }
    std::printf("%-40s %15.0f (%5.2fx) %15.0f (%5.2fx)\n", title, r[0], r[0] / limit[0], r[1],
                r[1] / limit[1]);
  };
  // The limit: each piece written to a pipe, as the console writes its output, while another
  // thread reads it out as a terminal or the next program of a pipeline would.
  row("write to a drained pipe (the limit)", [] {
    struct Pipe {
      int fds[2] = {-1, -1};
      std::thread reader;
      Pipe() {
        if (::pipe(fds) != 0) std::exit(1);
        reader = std::thread([r = fds[0]] {
          std::vector<char> buf(1 << 16);
          while (::read(r, buf.data(), buf.size()) > 0) {
          }
        });
      }
      ~Pipe() {
        ::close(fds[1]);
        reader.join();
        ::close(fds[0]);
      }
    };
    auto pipe = std::make_shared<Pipe>();
    return [pipe](const uint8_t* p, size_t n) {
      while (n > 0) {
        ssize_t w = ::write(pipe->fds[1], p, n);
        if (w <= 0) std::exit(1);
        p += w;
        n -= static_cast<size_t>(w);
      }
    };
  });
  row("tokenizer, counting sink", [] {
    auto t = std::make_shared<TextTokenizer>();
    auto c = std::make_shared<Counting>();
    return [t, c](const uint8_t* p, size_t n) { t->feed(p, n, *c); };
  });
  row("libvterm parser, counting callbacks", [] {
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);  // no 8-bit C1 controls: bytes from 0x80 up are text
    static VTermParserCallbacks callbacks{};
    callbacks.text = vtText;
    callbacks.control = vtControl;
    callbacks.escape = vtEscape;
    callbacks.csi = vtCsi;
    callbacks.osc = vtOsc;
    callbacks.dcs = vtDcs;
    auto c = std::make_shared<Counting>();
    vterm_parser_set_callbacks(vt, &callbacks, c.get());
    std::shared_ptr<VTerm> owner(vt, vterm_free);
    return [owner, c](const uint8_t* p, size_t n) {
      vterm_input_write(owner.get(), reinterpret_cast<const char*>(p), n);
    };
  });
  auto terminalText = [](TerminalTextSettings settings) {
    return [settings] {
      auto t = std::make_shared<TerminalText>(settings, [](int& c, int& r) { c = 80, r = 24; });
      auto out = std::make_shared<std::string>();
      return [t, out](const uint8_t* p, size_t n) {
        out->clear();
        t->write(std::string_view(reinterpret_cast<const char*>(p), n), *out);
      };
    };
  };
  row("followed cursor (a pipe)", terminalText({.followCursor = true}));
  row("terminal: filter, line, cursor",
      terminalText({.filter = true, .followCursor = true, .followLine = true}));
  row("teletype without a screen", [] {
    auto t = std::make_shared<Teletype>();
    return [t](const uint8_t* p, size_t n) { t->write(p, n); };
  });
  return 0;
}
