/*
 * Drives the server loop over fakes: a test puts board bytes on a fake link, runs passes and
 * compares what reached the fake console, the log or a handler. Link and port share one fake
 * clock, so late bytes and timeouts are set by arrival times on it. The tests of sleeping call run
 * instead and end it with a break noted from inside the fake wait. That break state outlives a
 * loop, so they clear it before and after.
 */
#include "core/server_loop.h"

#include <gtest/gtest.h>

#include "core/link.h"
#include "core/log_sink.h"
#include "core/messages.h"
#include "core/protocol.h"
#include "core/terminal_output.h"
#include "core/video_state.h"
#include "platform/system/exit.h"
#include "platform/system/stop.h"
#include "support/fakes.h"

namespace vx::test {
namespace {

using namespace service;

// Write does not look at the open flag, so bytes sent to a closed log would show up here as a
// failure of the caller to ask isOpen first.
struct RecordingLog : LogSink {
  bool open = true;
  std::string bytes;
  bool isOpen() const override { return open; }
  void write(const uint8_t* data, size_t n) override {
    bytes.append(reinterpret_cast<const char*>(data), n);
  }
};

// The members refer to one another, so their order matters: the fakes come before the link, and
// the loop comes after what it is built from.
struct LoopTest : ::testing::Test {
  FakeClock clock;
  FakeLinkPort port{clock};
  FakeConsole console;
  FakeEventWait wait;
  Link link{port, clock, console};
  VideoState video;
  TerminalOutput terminal{console, video};
  Messages messages{console};
  ServerLoop loop{link, terminal, console, wait, messages};
  RecordingLog log;

  // Runs passes until the link has nothing more.
  void serve() {
    while (port.inputReady()) loop.pass();
  }
};

TEST_F(LoopTest, DispatchOfTheServiceClasses) {
  struct Case {
    // The four bytes after a discarded class are its count, low byte first: 3, 0, 0, 0 drops x, y
    // and z, while FB FF FF FF is -5 and drops nothing, so the A after it shows.
    std::vector<uint8_t> in;
    std::string shown;  // on standard output, flushed or not
    size_t leftOnLink;  // bytes the request did not consume
  } cases[] = {
      {{kEscape, kLiteral}, "\xFF", 0},
      {{kEscape, 6, 'A'}, "<SERVER:6>A", 0},
      {{kEscape, 254}, "<SERVER:254>", 0},
      {{kEscape, kForthCommand, 3, 0, 0, 0, 'x', 'y', 'z'}, "<forth command ignored>", 0},
      {{kEscape, kForthCommand, 0, 0, 0, 0, 'A'}, "<forth command ignored>A", 0},
      {{kEscape, kForthCommand, 0xFB, 0xFF, 0xFF, 0xFF, 'A'},
       "<forth command ignored>A",
       0},  // n = -5
      {{kEscape, kTransparentData, 2, 0, 0, 0, 0xFF, 0xFF}, "<transparent data ignored>", 0},
      // No handler yet for the three service classes: noticed like unknown classes, and
      // what follows is ordinary traffic.
      {{kEscape, kExe, 'B'}, "<SERVER:1>B", 0},
      {{kEscape, kTerm}, "<SERVER:2>", 0},
      {{kEscape, kUser}, "<SERVER:3>", 0},
  };
  // A fresh console and port for each case keep one case's output and unread bytes out of the
  // next.
  for (const Case& c : cases) {
    FakeConsole con;
    FakeLinkPort p{clock};
    Link l{p, clock, con};
    TerminalOutput t{con, video};
    ServerLoop sl{l, t, con, wait, messages};
    p.arrive(c.in);
    while (p.inputReady()) sl.pass();
    EXPECT_EQ(con.out, c.shown);
    EXPECT_EQ(p.pendingInput(), c.leftOnLink);
  }
}

TEST_F(LoopTest, HandlersOfTheServiceClassesReadTheirOwnRequests) {
  std::string seen;
  ServerLoop served{link,
                    terminal,
                    console,
                    wait,
                    messages,
                    {.exe = [&] { seen += "E" + std::to_string(link.byteRead()); },
                     .term = [&] { seen += "T" + std::to_string(link.byteRead()); },
                     .user = [&] { seen += "U" + std::to_string(link.byteRead()); }}};
  // Each handler must take its own argument byte: a 7 left on the link would be served as terminal
  // output and spoil the empty console expected below.
  port.arrive({kEscape, kExe, 7, kEscape, kTerm, 8, kEscape, kUser, 9});
  while (port.inputReady()) served.pass();
  EXPECT_EQ(seen, "E7T8U9");
  EXPECT_EQ(console.out, "");
}

TEST_F(LoopTest, StopRequestEndsWithTheCodeByte) {
  // A code above 127 shows that the byte is taken as unsigned: 200, not -56.
  port.arrive({kEscape, kStopServer, 200});
  try {
    serve();
    FAIL() << "the server did not end";
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.code, 200);
    EXPECT_TRUE(e.restoreCursor);
  }
}

TEST_F(LoopTest, StopRequestWhoseCodeTimesOutEndsWith255) {
  port.arrive({kEscape, kStopServer});
  try {
    serve();
    FAIL() << "the server did not end";
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.code, 255);
    EXPECT_EQ(console.out, "<timeout>");
  }
}

TEST_F(LoopTest, MissingClassByteTimesOutAndTheLoopGoesOn) {
  port.arrive({kEscape});
  // The k is due at 10000 ms, too late to be taken as the missing class byte, which therefore
  // reads as -1.
  port.arrive({'k'}, 10000);
  loop.pass();
  EXPECT_EQ(console.out, "<timeout><SERVER:-1>");
  EXPECT_TRUE(link.abort);
  clock.nowMs = 10000;
  loop.pass();  // the next pass starts with the flag clear
  EXPECT_FALSE(link.abort);
  EXPECT_EQ(console.out, "<timeout><SERVER:-1>k");
}

TEST_F(LoopTest, TimeoutInsideADiscardStillPrintsTheNotice) {
  // Ten bytes are announced and two come, so the discard gives up on the third.
  port.arrive({kEscape, kTransparentData, 10, 0, 0, 0, 1, 2});
  loop.pass();
  EXPECT_EQ(console.out, "<timeout><transparent data ignored>");
}

TEST_F(LoopTest, DiscardNoticeWaitsForTheNextFlush) {
  port.arrive({kEscape, kForthCommand, 0, 0, 0, 0});
  serve();
  EXPECT_EQ(console.flushed, "");
  // Terminal output is gathered too: both show once the server waits (here for a class byte
  // that comes late).
  port.arrive({'x', kEscape});
  // 300 ms is late enough to make the server wait, and so flush, but within the timeout. The FF is
  // put out after that flush, so it is in out and not yet in flushed.
  port.arrive({kLiteral}, clock.nowMs + 300);
  loop.pass();
  EXPECT_EQ(console.flushed, "");
  loop.pass();
  EXPECT_EQ(console.flushed, "<forth command ignored>x");
  EXPECT_EQ(console.out, "<forth command ignored>x\xff");
}

TEST_F(LoopTest, TerminalOutputShowsLogsAndIsGathered) {
  terminal.setLog(&log);
  port.arrive({'a', 8, 10, 13, 7, 27, 0, 31, kEscape, kLiteral, 12});
  serve();
  // Backspace is widened to three bytes on the screen but logged as one, and form feed becomes a
  // clear call yet is logged as 0x0C. The lengths 11 and 10 are spelled out because the text holds
  // a NUL.
  EXPECT_EQ(console.out, std::string("a\b \b\n\r\x07\x1b\0\x1f\xff", 11));
  EXPECT_EQ(log.bytes, std::string("a\b\n\r\x07\x1b\0\x1f\xff\x0c", 10));
  EXPECT_EQ(console.calls, std::vector<std::string>{"clear"});
  EXPECT_EQ(console.flushes, 0);  // no write per byte: the screen is written when the server waits
  // Nothing reaches a closed log.
  log.open = false;
  port.arrive({'b'});
  serve();
  EXPECT_EQ(log.bytes.size(), 10u);
}

TEST_F(LoopTest, IdleLoopSleepsAndEndsOnBreak) {
  stop::clear();
  wait.onWait = [&](unsigned sources, int) {
    EXPECT_EQ(sources, EventWait::kLink | EventWait::kKeyboard | EventWait::kBreak);
    // The break comes during the third wait, and a count still at 3 after run shows that the loop
    // did not sleep again.
    if (wait.waits == 3) stop::noteBreak();
  };
  loop.run();
  EXPECT_EQ(wait.waits, 3);
  stop::clear();
}

TEST_F(LoopTest, KeysThatTheQueueHasNoRoomForDoNotKeepTheLoopAwake) {
  stop::clear();
  bool room = false;
  int polls = 0;
  ServerLoop full{link,
                  terminal,
                  console,
                  wait,
                  messages,
                  ServerLoopHandlers{.keyboardPoll = [&] { return ++polls, false; },
                                     .keyboardHasRoom = [&] { return room; }}};
  // A key is pending from the start while the queue is full; awaiting the keyboard now would wake
  // the loop at once, again and again.
  console.keys = {'a'};
  std::vector<unsigned> sources;
  wait.onWait = [&](unsigned s, int) {
    sources.push_back(s);
    room = true;  // read key made room: the keys are awaited again
    if (sources.size() == 2) stop::noteBreak();
    console.keys.clear();
  };
  full.run();
  const unsigned idle = EventWait::kLink | EventWait::kBreak;
  // The first wait leaves the keyboard out; the callback then makes room, so the second includes
  // it.
  EXPECT_EQ(sources, (std::vector<unsigned>{idle, idle | EventWait::kKeyboard}));
  EXPECT_EQ(polls, 2);
  stop::clear();
}

}  // namespace
}  // namespace vx::test
