// The request layouts against the handlers: every row's real handler is run through the link
// with an observer attached, and must read from the board and send back exactly the fields
// its row names, of the kinds it names; the fixed bytes that the link counts from the row
// (and that a port which fetches by count asks for) are those the handler read.

#include "core/request_layouts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/key_queue.h"
#include "console/keyboard.h"
#include "console/log_file.h"
#include "console/memory_files.h"
#include "console/pending_input.h"
#include "console/term_services.h"
#include "core/link.h"
#include "core/link_tap.h"
#include "core/messages.h"
#include "core/server_loop.h"
#include "core/terminal_output.h"
#include "core/video_state.h"
#include "fuzz/memory_host_files.h"
#include "graphics/pixel_graphics.h"
#include "graphics/user_services.h"
#include "platform/host/process_runner.h"
#include "platform/system/exit.h"
#include "platform/system/stop.h"
#include "platform/video/dac.h"
#include "platform/video/graphics_screen.h"
#include "services/exe_services.h"
#include "services/file_lookup.h"
#include "support/fakes.h"

namespace vx::test {
namespace {

// The fields moved, in order.
struct Recorder : LinkTap {
  std::vector<LinkField> fields;
  void field(const LinkField& f) override { fields.push_back(f); }
  void timedOut() override {}
  void plainText(size_t) override {}
  void requestBegins(int) override {}
  void requestEnds() override {}
  void idle() override {}
  void bootStep(std::string_view) override {}
};

class NoProcesses : public ProcessRunner {
 public:
  int runCommand(const std::string&) override { return 0; }
  int runShell() override { return 0; }
};

std::vector<std::string_view> fieldsOf(std::string_view layout) {
  std::vector<std::string_view> out;
  while (!layout.empty()) {
    const size_t end = layout.find(' ');
    out.push_back(layout.substr(0, end));
    layout = end == std::string_view::npos ? std::string_view() : layout.substr(end + 1);
  }
  return out;
}

LinkField::Kind kindOf(char kind) {
  switch (kind) {
    case 's':
      return LinkField::kString;
    case 'd':
      return LinkField::kBytes;
    case 'b':
    case 'B':
      return LinkField::kByte;
    default:
      return LinkField::kWord;
  }
}

void addWord(std::vector<uint8_t>& out, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// The bytes of a request along its layout: every number 1 (so a count is followed by one
// byte), every string "A".
std::vector<uint8_t> requestBytes(std::string_view layout) {
  std::vector<uint8_t> out;
  for (std::string_view f : fieldsOf(layout)) {
    switch (f.back()) {
      case 's':
        addWord(out, 1);
        out.push_back('A');
        break;
      case 'd':
        out.push_back('D');
        break;
      case 'b':
      case 'B':
        out.push_back(1);
        break;
      default:
        addWord(out, 1);
    }
  }
  return out;
}

// Whether the fields moved one way are the layout's, field by field; counted bytes may come as
// runs in pieces or byte by byte, and none when the number before them is 0. Says what
// differs in `why`; `fixed` gets the bytes of the fields moved before the first of variable
// size in the layout (a string's length word counted).
bool matches(std::string_view layout, const std::vector<LinkField>& moved, std::string& why,
             int& fixed) {
  size_t i = 0;
  int32_t last = -1;
  bool variable = false;
  fixed = 0;
  auto isCounted = [&](size_t k) {
    return k < moved.size() &&
           (moved[k].kind == LinkField::kBytes || moved[k].kind == LinkField::kByte);
  };
  for (std::string_view f : fieldsOf(layout)) {
    const LinkField::Kind want = kindOf(f.back());
    if (want == LinkField::kBytes) {
      variable = true;
      if (isCounted(i)) {
        while (isCounted(i)) ++i;
        continue;
      }
      if (last == 0) continue;
      why = "no bytes for " + std::string(f);
      return false;
    }
    if (i >= moved.size()) {
      why = "missing " + std::string(f);
      return false;
    }
    if (moved[i].kind != want) {
      why = "field " + std::to_string(i) + " is of another kind than " + std::string(f);
      return false;
    }
    if (!variable) fixed += moved[i].kind == LinkField::kByte ? 1 : 4;
    if (want == LinkField::kString) variable = true;
    last = moved[i].value;
    ++i;
  }
  if (i < moved.size()) {
    why = std::to_string(moved.size() - i) + " field(s) more than the layout";
    return false;
  }
  return true;
}

// The server's services over a link whose bytes are given, as the program wires them, with the
// host replaced by fakes.
struct Services {
  FakeClock clock;
  FakeLinkPort port{clock};
  FakeConsole console;
  FakeEventWait wait;
  Messages messages{console};
  fuzz::MemoryHostFiles files;
  FileLookup lookup{files, std::string("/install")};
  Link link{port, clock, console};
  VideoState video;
  TerminalOutput terminal{console, video};
  Dac dac;
  MemoryScreen screen;
  PixelGraphics graphics{dac, console};
  UserServices user{link, console, video, terminal, graphics, dac, -1};
  NoProcesses runner;
  ExeServices exe{link, console, messages, wait, clock, files, lookup, runner, video};
  MemoryFiles logFiles;
  LogFile log{console, logFiles.opener()};
  KeyQueue keys{messages};
  Keyboard keyboard{console, messages, keys, log};
  PendingInput pending;
  TermServices term{link, console, wait, video, pending, keys, keyboard, log};
  ServerLoop loop{link,
                  terminal,
                  console,
                  wait,
                  messages,
                  ServerLoopHandlers{.exe = [this] { exe.serve(); },
                                     .term = [this] { term.serve(); },
                                     .user = [this] { user.serve(); },
                                     .keyboardPoll = [this] { return keyboard.poll(); }}};
  Recorder tap;

  Services() {
    graphics.setScreen(&screen);
    terminal.setGraphics(&graphics);
    terminal.setLog(&log);
    term.setGraphics(&graphics);
    term.setDac(&dac);
    wait.onWait = [this](unsigned, int ms) {
      clock.nowMs += ms > 0 ? ms : 1;
      if (console.keys.empty()) console.keys.push_back(13);
    };
    console.keys.push_back('k');
    link.setTap(&tap);
  }
  ~Services() { graphics.setScreen(nullptr); }

  // Serves one request: the escape byte, the class and `bytes`.
  void serve(int serviceClass, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> all = {0xFF, static_cast<uint8_t>(serviceClass)};
    all.insert(all.end(), bytes.begin(), bytes.end());
    port.arrive(all);
    stop::clear();
    try {
      loop.pass();
    } catch (const ExitRequest&) {  // the stop request
    }
    stop::clear();
  }
};

void checkRow(int serviceClass, const RequestLayout& row, bool coded) {
  SCOPED_TRACE(std::string(row.name) + " (class " + std::to_string(serviceClass) + ", code " +
               std::to_string(row.code) + ")");
  Services s;
  std::vector<uint8_t> bytes;
  if (coded) bytes.push_back(static_cast<uint8_t>(row.code));
  const std::vector<uint8_t> fields = requestBytes(row.request);
  bytes.insert(bytes.end(), fields.begin(), fields.end());
  s.serve(serviceClass, bytes);

  std::vector<LinkField> read, sent;
  for (const LinkField& f : s.tap.fields) (f.fromBoard ? read : sent).push_back(f);
  // The escape byte and the class, which the server loop reads, and the function code.
  const size_t head = coded ? 3 : 2;
  ASSERT_GE(read.size(), head);
  for (size_t i = 0; i < head; ++i) EXPECT_EQ(read[i].kind, LinkField::kByte);
  read.erase(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(head));
  for (const LinkField& f : read) EXPECT_TRUE(f.whole) << "a field read timed out";
  std::string why;
  int fixedRead = 0, fixedSent = 0;
  EXPECT_TRUE(matches(row.request, read, why, fixedRead)) << "read: " << why;
  EXPECT_TRUE(matches(row.reply, sent, why, fixedSent)) << "sent: " << why;
  // What the link fetches together from the row is what the handler read before it could
  // wait on the board.
  EXPECT_EQ(fixedBytes(row.request), fixedRead);
  EXPECT_EQ(s.port.pendingInput(), 0u) << "bytes of the request were left unread";
}

TEST(RequestLayouts, EveryRowIsWhatItsHandlerReadsAndSends) {
  for (const CodedClass& c : kCodedClasses)
    for (const RequestLayout& row : c.functions) checkRow(c.serviceClass, row, true);
  for (const RequestLayout* row : {&kStopLayout, &kForthCommandLayout, &kTransparentDataLayout})
    checkRow(row->code, *row, false);
}

}  // namespace
}  // namespace vx::test
