// The request trace over a link: each field a handler moves is one field of the line,
// however many bytes it takes; runs of bytes are counted; timeouts, refusals, plain text and
// requests that name nothing are told as such.

#include "startup/request_trace.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/link.h"
#include "core/protocol.h"
#include "platform/system/exit.h"
#include "support/fakes.h"

namespace vx::test {
namespace {

// Words cross the link as four bytes, lowest first. The cast to unsigned keeps the shifts plain
// for negative values: le(-5) gives FB FF FF FF.
std::vector<uint8_t> le(int32_t v) {
  auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

// Joins the parts in order with nothing between them, so a braced function code such as
// {exe::kOpenFile} is a part of one byte.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A string on the link is its length word and then its bytes, with no terminator: str("name") is
// 4, 0, 0, 0 and the four letters, eight bytes in all.
std::vector<uint8_t> str(std::string_view s) {
  return cat({le(static_cast<int32_t>(s.size())), std::vector<uint8_t>(s.begin(), s.end())});
}

// A link and its trace on one fake clock. The durations in the expected lines, such as 1500 ms,
// are therefore exact and cost no real waiting. The members refer to one another, so each is
// declared after those it is built from.
struct TraceTest : ::testing::Test {
  FakeClock clock;
  FakeLinkPort port{clock};
  FakeConsole console;
  Link link{port, clock, console};
  std::vector<std::string> written;
  // The line arrives as a view, so it is copied into a string before it is kept.
  RequestTrace trace{[this](std::string_view l) { written.emplace_back(l); },
                     [this] { return static_cast<double>(clock.nowMs); }};
  // From here on the link reports its moves to the trace; the tests call the trace directly just
  // for what the link does not move, such as the start and end of a request.
  TraceTest() { link.setTap(&trace); }

  // The lines without their time stamps (milliseconds, and their unit).
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const std::string& l : written) {
      // A line is ten characters of time, " ms " at 10 to 13, the text from 14 and a newline.
      // Dropping 14 in front and 1 behind leaves size - 15: a line of 30 characters has 15 of
      // text.
      EXPECT_EQ(l.back(), '\n') << l;
      EXPECT_EQ(l.substr(10, 4), " ms ") << l;
      out.push_back(l.substr(14, l.size() - 15));
    }
    return out;
  }
};

TEST_F(TraceTest, EachRequestIsOneLineOfItsFieldsAsTheHandlerMovesThem) {
  struct Case {
    // An int and not a byte, because -1 stands for a class byte that did not arrive.
    int serviceClass;
    std::vector<uint8_t> arriving;  // after the class byte
    std::function<void(Link&)> handler;
    std::string line;
  };
  const std::string longName(200, 'n');
  const std::string longLine(100, 'l');
  // Each handler makes its moves in the order of the request's fields. The trace names a field by
  // its place in that order, so a move added, dropped or swapped here changes the expected line.
  const Case cases[] = {
      // A name that is too long is one refused field, although its bytes are taken.
      {service::kExe, cat({{exe::kOpenFile}, str(longName), le(3)}),
       [](Link& l) {
         l.byteRead();
         std::string name;
         l.stringRead(name);
         // This word is 3 just because the refused name's 200 bytes were taken first; had they
         // stayed, it would be four letters n.
         l.wordRead();
         l.wordWrite(0);
         l.wordWrite(kBufferTooSmall);
       },
       "EXE open name refused (200 bytes, too long), access 3 (read binary) -> handle 0, "
       "error -1001 (Buffer too small)"},
      {service::kExe, cat({{exe::kCreateFile}, le(-5), le(9)}),
       [](Link& l) {
         l.byteRead();
         std::string name;
         // With a negative length there are no bytes to take, and the word 9 that follows is read
         // as the access.
         l.stringRead(name);
         l.wordRead();
         l.wordWrite(0);
         l.wordWrite(kNegativeStringLength);
       },
       "EXE create name refused (length -5), access 9 (invalid) -> handle 0, error -1002 "
       "(Negative string length)"},
      // Strings are quoted with their odd bytes escaped, and cut.
      {service::kExe, cat({{exe::kDeleteFile}, str("a\"b\\c\x01")}),
       [](Link& l) {
         l.byteRead();
         std::string name;
         l.stringRead(name);
         l.wordWrite(kNoSuchFile);
       },
       R"(EXE delete file name "a\"b\\c\x01" -> error 2 (No such file or directory))"},
      {service::kExe, cat({{exe::kReadLine}, le(7), le(200)}),
       [&](Link& l) {
         l.byteRead();
         l.wordRead();
         l.wordRead();
         // All 100 bytes go to the board; the cut to 60 letters concerns the trace line alone,
         // which still gives the full length.
         l.stringWrite(longLine);
         l.wordWrite(-1);
         l.wordWrite(0);
       },
       "EXE read line handle 7, maximum 200 -> line \"" + std::string(60, 'l') +
           "\"... (100 bytes), flag -1 (a line), error 0"},
      // Data in several blocks, or byte by byte, is one count.
      {service::kExe, cat({{exe::kWriteFile}, le(5), le(9), {1, 2, 3, 4, 5, 6, 7, 8, 9}}),
       [](Link& l) {
         l.byteRead();
         l.wordRead();
         l.wordRead();
         uint8_t b[9];
         // Blocks of 4 and 5 bytes make up the one data field, told as 9 bytes.
         l.blockRead(b, 4);
         l.blockRead(b, 5);
         l.wordWrite(0);
       },
       "EXE write file handle 5, count 9, 9 bytes -> error 0"},
      {service::kUser, cat({{user::kSetPaletteBlock}, le(6), {1, 2, 3, 4, 5, 6}}),
       [](Link& l) {
         l.byteRead();
         l.wordRead();
         // Single bytes inside a data field are added up like a block, so six reads give "6 bytes"
         // and not six fields.
         for (int i = 0; i < 6; ++i) l.byteRead();
       },
       "USER set palette block n 6, 6 bytes"},
      {service::kUser, cat({{user::kGetPaletteBlock}, le(3)}),
       [](Link& l) {
         l.byteRead();
         l.wordRead();
         for (int i = 0; i < 3; ++i) l.byteWrite(0);
       },
       "USER get palette block n 3 -> 3 bytes"},
      {service::kTerm,
       {term::kSkipByte, 0x41},
       [](Link& l) {
         l.byteRead();
         // The same call as in the palette case, but this field is a single byte, so its value is
         // shown, not a count.
         l.byteRead();
       },
       "TERM skip byte byte 0x41"},
      {service::kTerm,
       {term::kReadKey},
       [](Link& l) {
         l.byteRead();
         l.wordWrite('A');
       },
       "TERM read key -> key 65 'A'"},
      {service::kTerm, cat({{term::kCursorShape}, le(0)}),
       [](Link& l) {
         l.byteRead();
         l.wordRead();
       },
       "TERM cursor shape mode 0 (hidden)"},
      {service::kUser, cat({{user::kDrawLine}, le(15), le(1), le(2), le(3), le(4)}),
       [](Link& l) {
         l.byteRead();
         // Five equal moves get five names by position: the first word, 15, is the colour and the
         // last, 4, is x1.
         for (int i = 0; i < 5; ++i) l.wordRead();
       },
       "USER draw line colour 15, y2 1, x2 2, y1 3, x1 4"},
      {service::kTerm, {27}, [](Link& l) { l.byteRead(); }, "TERM 27 unknown; notice, no reply"},
      {service::kStopServer, {7}, [](Link& l) { l.byteRead(); }, "SERVER stop server exit code 7"},
      {service::kForthCommand, cat({le(3), {1, 2, 3}}),
       [](Link& l) {
         // This class has no function code: its first move is already the count word.
         l.wordRead();
         uint8_t b[3];
         l.blockRead(b, 3);
       },
       "SERVER forth command n 3, 3 bytes"},
      {9, {}, [](Link&) {}, "SERVER class 9 unknown; notice"},
      {-1, {}, [](Link&) {}, "SERVER class byte cut short by a timeout; notice"},
      // Timeouts: in the function code, in a request field, in the reply.
      {service::kUser,
       {},
       [](Link& l) { l.byteRead(); },
       "USER function code cut short by a timeout; notice, no reply (1500 ms)"},
      {service::kExe, cat({{exe::kReadFile}, le(5), {1, 2}}),
       [](Link& l) {
         l.byteRead();
         l.wordRead();
         // Two of the count's four bytes are there, so this read times out. The three words
         // written afterwards add no field to the line, which ends in "no reply".
         l.wordRead();
         l.wordWrite(0);
         l.wordWrite(0);
         l.wordWrite(0);
       },
       "EXE read file handle 5, count cut short by a timeout -> timeout, no reply (2000 ms)"},
  };
  for (const Case& c : cases) {
    written.clear();
    // The cases share one link, and a case that times out must not leave its abort flag to the
    // next.
    link.abort = false;
    port.arrive(c.arriving);
    trace.requestBegins(c.serviceClass);
    c.handler(link);
    trace.requestEnds();
    EXPECT_EQ(lines(), std::vector<std::string>{c.line});
    // A byte left over would be taken as the function code of the next case, and would show that
    // the handler and the bytes disagree.
    EXPECT_EQ(port.pendingInput(), 0u) << c.line;
  }
}

// The host paths of a request: those it reached, and only when it reached none, where it
// looked; none outside a request.
TEST_F(TraceTest, TheHostPathsReachedEndTheLineElseWhereTheRequestLooked) {
  struct Case {
    // The flag tells whether the path was reached. One reached path is enough to drop those merely
    // looked at, as "/a/x" in the third case.
    std::vector<std::pair<std::string, bool>> paths;
    std::string end;
  } cases[] = {
      {{}, ""},
      {{{"/a/x", false}, {"/b/x", false}}, "; looked for \"/a/x\", \"/b/x\""},
      {{{"/a/x", false}, {"/b/x", true}}, "; host file \"/b/x\""},
      {{{"/d/old", true}, {"/d/new", true}}, "; host files \"/d/old\", \"/d/new\""},
      {{{"/d/a \"b\"\n", true}}, "; host file \"/d/a \\\"b\\\"\\x0A\""},
  };
  for (const Case& c : cases) {
    written.clear();
    // Reported while no request is open, so it must not turn up in the line of the request that
    // follows.
    trace.hostPath("/before/the/request", true);
    port.arrive({exe::kFixedAnswer});
    trace.requestBegins(service::kExe);
    link.byteRead();
    // The paths are reported before the reply is written, yet they stand after it in the line.
    for (const auto& [path, reached] : c.paths) trace.hostPath(path, reached);
    link.wordWrite(67);
    trace.requestEnds();
    trace.hostPath("/after/it", false);
    EXPECT_EQ(lines(), std::vector<std::string>{"EXE fixed answer -> answer 67" + c.end});
  }
}

TEST_F(TraceTest, AReplyThatTheBoardDoesNotTakeIsCutShort) {
  port.arrive(cat({{exe::kReadFile}, le(5), le(100)}));
  trace.requestBegins(service::kExe);
  link.byteRead();
  link.wordRead();
  link.wordRead();
  link.wordWrite(10);
  // Blocked after the count has gone out, so "n 10" is still told and the data is the field that
  // is cut.
  port.outputBlocked = true;
  uint8_t data[10] = {};
  link.blockWrite(data, 10);
  // The error word after the cut adds nothing to the line.
  link.wordWrite(0);
  trace.requestEnds();
  EXPECT_EQ(lines(), std::vector<std::string>{"EXE read file handle 5, count 100 -> n 10, data cut "
                                              "short by a timeout (1500 ms)"});
}

TEST_F(TraceTest, PlainTextIsCountedUntilARequestTheIdleLoopOrABootStep) {
  trace.plainText(5);
  trace.plainText(7);
  // This request has no line of its own; its byte joins the text before it: 5 + 7 + 1 = 13.
  trace.requestBegins(service::kLiteral);  // the byte 0xFF is text too
  trace.requestEnds();
  trace.idle();
  // The first idle call wrote the count and cleared it, so the second has nothing to tell and
  // writes no line.
  trace.idle();
  trace.plainText(1);
  // Text still being counted is written first, which keeps the lines in the order of events.
  trace.bootStep("reset pulse sent");
  trace.timedOut();  // outside a request: a line of its own
  trace.plainText(2);
  port.arrive({exe::kFixedAnswer});
  trace.requestBegins(service::kExe);
  link.byteRead();
  link.wordWrite(67);
  trace.requestEnds();
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"text 13 bytes", "text 1 byte", "boot reset pulse sent",
                                      "timeout", "text 2 bytes", "EXE fixed answer -> answer 67"}));
}

TEST_F(TraceTest, ARequestThatEndsTheServerStillHasItsLine) {
  port.arrive({term::kReadKey});
  try {
    // No requestEnds() is called here: the guard is destroyed as the exception leaves the block,
    // and the line must be there by then.
    TappedRequest traced(&trace, service::kTerm);
    link.byteRead();
    throw ExitRequest{0, true};  // the stop hotkey while the request waits for a key
  } catch (const ExitRequest&) {
  }
  EXPECT_EQ(lines(), std::vector<std::string>{"TERM read key -> no reply"});
}

TEST_F(TraceTest, WithoutATapTheLinkMovesTheSameBytes) {
  // Shares the port with the tapped link but has no tap, so both must read and send exactly the
  // same bytes.
  Link plain{port, clock, console};
  for (Link* l : {&link, &plain}) {
    port.sent.clear();
    port.arrive(cat({str("name"), le(42), {1, 2, 3}}));
    trace.requestBegins(service::kExe);
    std::string s;
    EXPECT_TRUE(l->stringRead(s));
    EXPECT_EQ(s, "name");
    EXPECT_EQ(l->wordRead(), 42);
    uint8_t b[3];
    EXPECT_EQ(l->blockRead(b, 3), 3u);
    l->stringWrite("ok");
    l->blockWrite(b, 3);
    trace.requestEnds();
    // stringWrite sends a length word before "ok", while blockWrite sends its three bytes bare.
    EXPECT_EQ(port.sent, (std::vector<uint8_t>{2, 0, 0, 0, 'o', 'k', 1, 2, 3}));
  }
}

}  // namespace
}  // namespace vx::test
