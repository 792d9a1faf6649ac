// The board's link codec and its requests, byte for byte, against an in-memory link.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/bytes.h"
#include "core/protocol.h"
#include "link.h"
#include "link_services.h"

namespace vxboard {
namespace {

using testbytes::Bytes;
using testbytes::cat;
using testbytes::S;
using testbytes::W;

// The server's names for the classes and codes: the board keeps codes of its own, and these
// tests hold them against the server's.
namespace service = vx::service;
namespace exe = vx::exe;
namespace term = vx::term;
namespace user = vx::user;

// The first three bytes of a request.
Bytes head(int serviceClass, int function) {
  // The parameters are int so that enumerators and plain numbers both fit. Each is cut to one
  // byte, because class and function travel as single bytes while the arguments after them are
  // four-byte words.
  return {service::kEscape, static_cast<uint8_t>(serviceClass), static_cast<uint8_t>(function)};
}

// Each pair is checked both ways, written and then read. 258 is 1 * 256 + 2, so it goes out as 2,
// 1, 0, 0; -23 has 256 - 23 = 233 = 0xE9 as its low byte and 0xFF above it.
TEST(LinkCodec, WordsGoLeastSignificantByteFirstAndReadBackSigned) {
  const struct {
    int32_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0, 0, 0, 0}},
      {258, {2, 1, 0, 0}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {-23, {0xE9, 0xFF, 0xFF, 0xFF}},
      {INT32_MIN, {0, 0, 0, 0x80}},
      {0x12345678, {0x78, 0x56, 0x34, 0x12}},
  };
  for (const auto& c : cases) {
    // A new channel for each case, so that output holds this word alone.
    MemoryChannel ch;
    Link link(ch);
    link.word(c.value);
    EXPECT_EQ(ch.output, c.bytes) << c.value;
    ch.input.assign(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(link.readWord(), c.value);
  }
}

// A string is a four-byte length and then its characters, with no terminator, so the empty string
// is just four zero bytes.
TEST(LinkCodec, StringsAndTerminalBytes) {
  MemoryChannel ch;
  Link link(ch);
  link.string("");
  link.string("AB");
  EXPECT_EQ(ch.output, (Bytes{0, 0, 0, 0, 2, 0, 0, 0, 'A', 'B'}));

  // Terminal output doubles a data byte 0xFF; request fields never do.
  ch.output.clear();
  link.terminal("a\xFF");
  // The board's own kUser and the bare 10 are compared below with the server's names, so a code
  // changed on one side only fails here.
  link.request(kUser, 10);
  link.byte(0xFF);
  EXPECT_EQ(ch.output,
            cat({{'a', 0xFF, 0xFF}, head(service::kUser, user::kSetPaletteBlock), {0xFF}}));

  // Two strings back to back, 4 + 3 + 4 = 11 bytes: the second reads as empty only if the first
  // read took exactly its seven bytes.
  Bytes reply = cat({S("xyz"), S("")});
  ch.input.assign(reply.begin(), reply.end());
  EXPECT_EQ(link.readString(), "xyz");
  EXPECT_EQ(link.readString(), "");
}

TEST(LinkCodec, AClosedOrGarbledLinkIsReported) {
  MemoryChannel ch;
  Link link(ch);
  // Half a word: the read runs out of input after two of its four bytes.
  ch.input = {1, 2};
  EXPECT_THROW(link.readWord(), LinkClosed);
  // Only the length word is queued, so the length itself must be refused before any character is
  // read; going on to read would run out of input and throw LinkClosed instead.
  for (int32_t length : {-1, 70000}) {
    Bytes reply = W(length);
    ch.input.assign(reply.begin(), reply.end());
    EXPECT_THROW(link.readString(), ProtocolError) << length;
  }
}

// One exchange between board and server. Giving every result as text lets words, strings and
// multi-field replies share one table and one comparison.
struct ServiceCase {
  const char* name;
  std::function<std::string(Services&)> call;  // the call, and its result as text
  Bytes request;                               // what the board must send
  // Left empty for calls that wait for no answer; one that tried to read would find no input and
  // throw.
  Bytes reply;                                 // what the server answers
  std::string result;
};

// The key available row passes its result through here and expects "1" for a reply of -1, so that
// service must turn the server's flag into 1 and not hand the word on.
std::string str(int32_t v) { return std::to_string(v); }

TEST(LinkServices, EveryRequestHasItsLayout) {
  // The write rows capture this by reference. Its 0xFF shows that file data is sent once,
  // undoubled, after its count.
  const std::vector<uint8_t> twoBytes = {1, 0xFF};
  const ServiceCase cases[] = {
      {"emit",
       [](Services& s) {
         // Terminal output has no request header: the bytes go out as they are, except for the
         // doubled 0xFF.
         s.emit('A'), s.emit(0xFF);
         return "";
       },
       {'A', 0xFF, 0xFF},
       {},
       ""},
      {"read key", [](Services& s) { return str(s.readKey()); },
       head(service::kTerm, term::kReadKey), W(-23), "-23"},
      {"set cursor",
       [](Services& s) {
         s.setCursor(2, 5);
         return "";
       },
       cat({head(service::kTerm, term::kSetCursorPosition), W(2), W(5)}),
       {},
       ""},
      {"get cursor",
       [](Services& s) {
         // Both are filled from the reply, column first: 12 and then 3.
         int32_t column, row;
         s.getCursor(column, row);
         return str(column) + " " + str(row);
       },
       head(service::kTerm, term::kGetCursorPosition),
       cat({W(12), W(3)}),
       "12 3"},
      {"attributes",
       [](Services& s) {
         s.setAttributes(2, 0, 7);
         return "";
       },
       cat({head(service::kTerm, term::kSetAttributes), W(2), W(0), W(7)}),
       {},
       ""},
      {"columns", [](Services& s) { return str(s.columns()); },
       head(service::kTerm, term::kGetColumns), W(80), "80"},
      {"rows", [](Services& s) { return str(s.rows()); },
       head(service::kTerm, term::kGetRows), W(25), "25"},
      {"key available",
       [](Services& s) { return str(s.keyAvailable()); },
       head(service::kTerm, term::kKeyAvailable),
       W(-1),
       "1"},
      {"open",
       [](Services& s) {
         // The handle comes before the error; 0x1234 prints as 4660.
         OpenReply r = s.openFile("A.F", 3);
         return str(r.handle) + " " + str(r.error);
       },
       cat({head(service::kExe, exe::kOpenFile), S("A.F"), W(3)}),
       cat({W(0x1234), W(0)}), "4660 0"},
      {"create",
       [](Services& s) {
         OpenReply r = s.createFile("B", 1);
         return str(r.handle) + " " + str(r.error);
       },
       cat({head(service::kExe, exe::kCreateFile), S("B"), W(1)}), cat({W(0), W(5)}), "0 5"},
      {"close", [](Services& s) { return str(s.closeFile(7)); },
       cat({head(service::kExe, exe::kCloseFile), W(7)}),
       W(-1004), "-1004"},
      {"flush", [](Services& s) { return str(s.flushFile(7)); },
       cat({head(service::kExe, exe::kFlushFile), W(7)}), W(0),
       "0"},
      {"read line",
       [](Services& s) {
         // Unlike the key available flag, this one is passed on as received, so -1 stays -1.
         LineReply r = s.readLine(9, 256);
         return r.line + " " + str(r.flag) + " " + str(r.error);
       },
       cat({head(service::kExe, exe::kReadLine), W(9), W(256)}),
       cat({S("abc"), W(-1), W(0)}), "abc -1 0"},
      {"read file",
       [](Services& s) {
         // Five bytes are asked for and three come. The count in the reply sets the size of the
         // data, and the error word follows the data.
         DataReply r = s.readFile(9, 5);
         return std::string(r.data.begin(), r.data.end()) + " " + str(r.error);
       },
       cat({head(service::kExe, exe::kReadFile), W(9), W(5)}),
       cat({W(3), {'x', 'y', 'z'}, W(0)}), "xyz 0"},
      {"write file", [&](Services& s) { return str(s.writeFile(9, twoBytes)); },
       cat({head(service::kExe, exe::kWriteFile), W(9), W(2), {1, 0xFF}}), W(0), "0"},
      {"write line", [&](Services& s) { return str(s.writeLine(9, twoBytes)); },
       cat({head(service::kExe, exe::kWriteLine), W(9), W(2), {1, 0xFF}}), W(6), "6"},
      {"delete", [](Services& s) { return str(s.deleteFile("C")); },
       cat({head(service::kExe, exe::kDeleteFile), S("C")}),
       W(2), "2"},
      {"rename", [](Services& s) { return str(s.renameFile("A", "BB")); },
       cat({head(service::kExe, exe::kRenameFile), S("A"), S("BB")}), W(0), "0"},
      {"run command", [](Services& s) { return str(s.runCommand("ls")); },
       cat({head(service::kExe, exe::kRunCommand), S("ls")}), W(0), "0"},
      {"run shell", [](Services& s) { return str(s.runShell()); },
       head(service::kExe, exe::kRunShell), W(-1), "-1"},
      {"change directory", [](Services& s) { return str(s.changeDirectory("D:")); },
       cat({head(service::kExe, exe::kChangeDirectory), S("D:")}), W(0), "0"},
      {"get directory",
       [](Services& s) {
         TextReply r = s.getDirectory(127);
         return r.text + " " + str(r.error);
       },
       cat({head(service::kExe, exe::kGetDirectory), W(127)}), cat({S("C:\\"), W(0)}), "C:\\ 0"},
      {"time and date",
       [](Services& s) {
         TimeDate t = s.timeAndDate();
         return str(t.seconds) + " " + str(t.minutes) + " " + str(t.hours) + " " + str(t.day) +
                " " + str(t.month) + " " + str(t.year);
       },
       head(service::kExe, exe::kGetTimeAndDate),
       cat({W(9), W(5), W(13), W(7), W(3), W(1993)}),
       "9 5 13 7 3 1993"},
      {"error text",
       [](Services& s) {
         TextReply r = s.errorText(2, 127);
         return r.text + " " + str(r.error);
       },
       cat({head(service::kExe, exe::kErrorText), W(2), W(127)}), cat({S("gone"), W(0)}), "gone 0"},
      {"init graphics",
       [](Services& s) {
         GraphicsInfo g = s.initGraphics();
         return str(g.maxX) + " " + str(g.maxY) + " " + str(g.colours);
       },
       head(service::kUser, user::kInitialiseGraphics),
       cat({W(639), W(479), W(16)}),
       "639 479 16"},
      {"close graphics",
       [](Services& s) {
         s.closeGraphics();
         return "";
       },
       head(service::kUser, user::kCloseGraphics),
       {},
       ""},
      {"pixel",
       [](Services& s) {
         s.setPixel(3, 2, 1);
         return "";
       },
       cat({head(service::kUser, user::kSetPixel), W(3), W(2), W(1)}),
       {},
       ""},
      {"line",
       [](Services& s) {
         // The five values differ, so two arguments sent in the wrong order would show.
         s.drawLine(5, 40, 30, 20, 10);
         return "";
       },
       cat({head(service::kUser, user::kDrawLine), W(5), W(40), W(30), W(20), W(10)}),
       {},
       ""},
      {"pixel run",
       [](Services& s) {
         // The run's length is sent as a word before its bytes, and the 0xFF among them is not
         // doubled.
         s.pixelRun(50, 100, {7, 0xFF});
         return "";
       },
       cat({head(service::kUser, user::kPixelRun), W(50), W(100), W(2), {7, 0xFF}}),
       {},
       ""},
      {"write mode",
       [](Services& s) {
         s.setWriteMode(3);
         return "";
       },
       cat({head(service::kUser, user::kSetWriteMode), W(3)}),
       {},
       ""},
      {"set palette",
       [](Services& s) {
         // The word counts bytes, so three values give 3.
         s.setPalette({255, 0, 128});
         return "";
       },
       cat({head(service::kUser, user::kSetPaletteBlock), W(3), {255, 0, 128}}),
       {},
       ""},
      {"get palette",
       [](Services& s) {
         // This reply has neither count nor error word, so the number asked for decides how much
         // is read. The bytes are unsigned: 252 must not come back as -4.
         auto v = s.getPalette(3);
         return str(v[0]) + " " + str(v[1]) + " " + str(v[2]);
       },
       cat({head(service::kUser, user::kGetPaletteBlock), W(3)}),
       {252, 0, 128},
       "252 0 128"},
      {"stop",
       [](Services& s) {
         // The stop code takes the place of the function byte, so the whole request is three
         // bytes.
         s.stop(7);
         return "";
       },
       head(service::kStopServer, 7),
       {},
       ""},
  };
  for (const ServiceCase& c : cases) {
    MemoryChannel ch;
    Link link(ch);
    LinkServices services(link);
    // The reply is queued before the call, because the call sends its request and reads the answer
    // in one go.
    ch.input.assign(c.reply.begin(), c.reply.end());
    EXPECT_EQ(c.call(services), c.result) << c.name;
    EXPECT_EQ(ch.output, c.request) << c.name;
    // Bytes left over would be taken as the start of the next reply, and every later call would be
    // out of step.
    EXPECT_TRUE(ch.input.empty()) << c.name << ": reply not read to its end";
  }
}

// The limit is 127 characters. A name of 128 is refused on the board, with nothing sent and no
// reply awaited.
TEST(LinkServices, NamesTheServerCannotHoldAreNotSent) {
  MemoryChannel ch;
  Link link(ch);
  LinkServices services(link);
  std::string longName(128, 'n');
  EXPECT_EQ(services.openFile(longName, 0).error, kBufferTooSmall);
  EXPECT_EQ(services.createFile(longName, 0).error, kBufferTooSmall);
  EXPECT_EQ(services.deleteFile(longName), kBufferTooSmall);
  // Here the first name fits and the second does not: both must be checked before the header goes
  // out, or the server would be left with half a request.
  EXPECT_EQ(services.renameFile("a", longName), kBufferTooSmall);
  EXPECT_EQ(services.runCommand(longName), kBufferTooSmall);
  EXPECT_EQ(services.changeDirectory(longName), kBufferTooSmall);
  EXPECT_TRUE(ch.output.empty());

  Bytes reply = W(0);
  ch.input.assign(reply.begin(), reply.end());
  // The longest name that is sent: three header bytes, four of length and 127 characters, 134 in
  // all.
  EXPECT_EQ(services.deleteFile(std::string(127, 'n')), 0);
  EXPECT_EQ(ch.output.size(), 3u + 4u + 127u);
}

// The count 2001 is refused although 5000 bytes were asked for, so the check is against a fixed
// limit and not the caller's size. No data is queued, so the count alone must cause the error.
TEST(LinkServices, AReadFileReplyLongerThanAnyServerSendsIsOutOfStep) {
  MemoryChannel ch;
  Link link(ch);
  LinkServices services(link);
  Bytes reply = W(2001);
  ch.input.assign(reply.begin(), reply.end());
  EXPECT_THROW(services.readFile(9, 5000), ProtocolError);
}

}  // namespace
}  // namespace vxboard
