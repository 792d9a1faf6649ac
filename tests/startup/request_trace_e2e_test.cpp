// The request trace (VORLIX_TRACE) of a session with the real binary: one line per request,
// with its name, its fields and the reply, written while the server runs.

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <vector>

#include "core/protocol.h"
#include "services/exe_client.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Whether the text is a number of milliseconds with three decimals.
bool milliseconds(std::string_view t) {
  size_t dot = t.find('.');
  if (dot == 0 || dot == std::string_view::npos || t.size() != dot + 4) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (i != dot && !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

// Takes " (N ms)", how long a request took, off the end of a line; false when it has none.
bool takeDuration(std::string& body) {
  if (!body.ends_with(" ms)")) return false;
  size_t open = body.rfind(" (");
  if (open == std::string::npos) return false;
  const std::string n = body.substr(open + 2, body.size() - open - 6);
  if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return false;
  body.resize(open);
  return true;
}

// Every line has its time stamp in milliseconds, with its unit, in order; what follows it must be
// the expected text, in the order given, line after line. A request that took a millisecond or more
// says so at the end of its line, which any line may (the machine may be slow); an expected text
// that ends in " (N ms)" must.
void expectLines(const std::string& trace, const std::vector<std::string>& expected) {
  std::vector<std::string> got = lines(trace);
  ASSERT_EQ(got.size(), expected.size()) << trace;
  double last = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string& line = got[i];
    size_t start = line.find_first_not_of(' ');
    size_t space = line.find(' ', start);
    ASSERT_NE(space, std::string::npos) << line;
    const std::string stamp = line.substr(start, space - start);
    ASSERT_TRUE(milliseconds(stamp)) << line;
    EXPECT_GE(std::stod(stamp), last) << line;
    last = std::stod(stamp);
    ASSERT_EQ(line.substr(space, 4), " ms ") << line;
    std::string body = line.substr(space + 4);
    std::string want = expected[i];
    const bool took = takeDuration(body);
    const std::string anyMs = " (N ms)";
    if (want.ends_with(anyMs)) {
      want.resize(want.size() - anyMs.size());
      EXPECT_TRUE(took) << line;
    }
    EXPECT_EQ(body, want) << "line " << i;
  }
}

TEST(RequestTrace, ASessionOfFilesTermUserAndATimeoutHasOneLineEachWithNamesAndReplies) {
  TempDir dir;
  const std::string trace = dir.file("session.trace");
  const std::string install = dir.file("install");
  std::filesystem::create_directory(install);
  ServerOptions o;
  o.cwd = dir.path();
  o.args = {"-d", install};
  o.env = {{"VORLIX_TRACE", trace}};
  ServerProcess s(o);
  ExeClient exe(s);
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));

  s.send(bytes("hello\n"));
  EXPECT_EQ(exe.open("missing.f", 3).error, 2);
  Opened made = exe.create("made.dat", 5);  // read/write binary
  ASSERT_EQ(made.error, 0);
  EXPECT_EQ(exe.write(made.handle, "twelve bytes"), 0);
  EXPECT_EQ(exe.reposition(made.handle, -1, 0).error, 0);
  EXPECT_EQ(exe.read(made.handle, 100).data, "twelve bytes");
  EXPECT_EQ(exe.close(made.handle), 0);
  s.request(service::kTerm, term::kGetColumns);
  EXPECT_EQ(s.receiveWord(), 80);
  s.request(service::kUser, user::kInitialiseGraphics);
  EXPECT_EQ(s.receiveWord(), 639);
  EXPECT_EQ(s.receiveWord(), 479);
  EXPECT_EQ(s.receiveWord(), 16);
  s.request(service::kExe, 21);  // a code that names nothing
  // A read whose count never comes.
  s.request(service::kExe, exe::kReadFile);
  s.sendWord(made.handle);
  ASSERT_TRUE(s.waitForOutput("<timeout>"));
  s.roundTrip();  // the line of the request before is written once it has been answered

  const std::string h = std::to_string(made.handle);
  const std::vector<std::string> session = {
      "text 6 bytes",
      "EXE open name \"missing.f\", access 3 (read binary) -> handle 0, error 2 (No such file or "
      "directory); looked for \"" +
          dir.file("missing.f") + "\", \"" + install + "/missing.f\", \"" + install +
          "/bin/missing.f\", \"" + install + "/include/missing.f\", \"" + install +
          "/doc/missing.f\"",
      "EXE create name \"made.dat\", access 5 (read/write binary) -> handle " + h +
          ", error 0; host file \"" + dir.file("made.dat") + "\"",
      "EXE write file handle " + h + ", count 12, 12 bytes -> error 0",
      "EXE reposition file handle " + h +
          ", origin -1 (from start), offset 0 -> position 0, error 0",
      "EXE read file handle " + h + ", count 100 -> n 12, 12 bytes, error 0",
      "EXE close handle " + h + " -> error 0",
      "TERM get columns -> columns 80",
      "USER initialise graphics -> maximum x 639, maximum y 479, colours 16",
      "EXE 21 unknown; notice, no reply",
      "EXE read file handle " + h + ", count cut short by a timeout -> timeout, no reply (N ms)",
      "TERM key available -> answer 0 (none)",
  };
  // The lines are in the file while the server runs; a kill leaves them there.
  expectLines(dir.read("session.trace"), session);
  s.signal(SIGKILL);
  s.waitExit();
  expectLines(dir.read("session.trace"), session);
}

// A field that the server takes as 16 bits shows as it was taken, and a string that holds a
// zero byte shows the length sent beside the text before that byte.
TEST(RequestTrace, FieldsShowAsTheServerTakesThem) {
  TempDir dir;
  const std::string trace = dir.file("session.trace");
  ServerOptions o;
  o.cwd = dir.path();
  o.env = {{"VORLIX_TRACE", trace}};
  ServerProcess s(o);
  ExeClient exe(s);
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  EXPECT_EQ(exe.remove(std::string("ab\0cd", 5)), 2);
  EXPECT_EQ(exe.fileName(0, 0x1000C), (TextReply{"Unknown file", 0}));
  EXPECT_EQ(exe.errorText(0x10002, 0x1FFFF), (TextReply{"No such file or directory", 0}));
  s.request(service::kTerm, term::kSetAttributes);
  s.sendWord(0x10002);
  s.sendWord(0x10001);
  s.sendWord(-65529);
  s.request(service::kUser, user::kSetPaletteBlock);
  s.sendWord(65542);
  s.send(std::vector<uint8_t>(6, 1));
  s.roundTrip();
  expectLines(dir.read("session.trace"),
              {"EXE delete file name \"ab\" (5 bytes) -> error 2 (No such file or directory); "
               "looked for \"" +
                   dir.file("ab") + "\"",
               "EXE file name handle 0, maximum 12 -> name \"Unknown file\", error 0",
               "EXE error text code 2 (No such file or directory), maximum 65535 -> text \"No such "
               "file or directory\", error 0",
               "TERM set attributes flags 0x2, background 1, foreground 7",
               "USER set palette block n 6, 6 bytes", "TERM key available -> answer 0 (none)"});
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// Where a DOS name led on the host: the file an open found in the install directory's
// include, a name looked for beneath a mapped drive, the files a create, a rename and a
// delete reached (the delete in the case the directory spells), and as far as a name was
// followed.
TEST(RequestTrace, TheHostPathsThatNamesReachedOrWhereTheyWereLookedFor) {
  TempDir dir;
  const std::string c = dir.file("c"), install = dir.file("install");
  std::filesystem::create_directories(install + "/include");
  std::filesystem::create_directory(c);
  dir.write("install/include/GDEMO.F", "demo");
  ServerOptions o;
  o.cwd = c;
  o.args = {"-d", install};
  o.env = {{"VORLIX_TRACE", dir.file("names.trace")}, {"VORLIX_DRIVES", "C=" + c}};
  ServerProcess s(o);
  ExeClient exe(s);
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  Opened demo = exe.open("GDEMO.F", 0);
  ASSERT_EQ(demo.error, 0);
  EXPECT_EQ(exe.open("/etc/shadow", 0).error, 2);
  Opened made = exe.create("made.dat", 5);
  ASSERT_EQ(made.error, 0);
  EXPECT_EQ(exe.close(made.handle), 0);
  auto call = [&](int code, std::vector<std::string> names) {
    s.request(service::kExe, code);
    for (const std::string& n : names) s.sendString(n);
    return s.receiveWord();
  };
  EXPECT_EQ(call(exe::kRenameFile, {"made.dat", "MOVED.DAT"}), 0);
  EXPECT_EQ(call(exe::kDeleteFile, {"moved.dat"}), 0);
  EXPECT_NE(call(exe::kDeleteFile, {"nothere\\x.dat"}), 0);
  s.roundTrip();

  const std::string d = std::to_string(demo.handle), m = std::to_string(made.handle);
  expectLines(
      dir.read("names.trace"),
      {"EXE open name \"GDEMO.F\", access 0 (read text) -> handle " + d +
           ", error 0; host file \"" + install + "/include/GDEMO.F\"",
       // Not in the install directory itself, where a name cannot begin at a root.
       "EXE open name \"/etc/shadow\", access 0 (read text) -> handle 0, error 2 (No such file "
       "or directory); looked for \"" +
           c + "/etc/shadow\", \"" + install + "/bin//etc/shadow\", \"" + install +
           "/include//etc/shadow\", \"" + install + "/doc//etc/shadow\"",
       "EXE create name \"made.dat\", access 5 (read/write binary) -> handle " + m +
           ", error 0; host file \"" + c + "/made.dat\"",
       "EXE close handle " + m + " -> error 0",
       "EXE rename file from \"made.dat\", to \"MOVED.DAT\" -> error 0; host files \"" + c +
           "/made.dat\", \"" + c + "/MOVED.DAT\"",
       "EXE delete file name \"moved.dat\" -> error 0; host file \"" + c + "/MOVED.DAT\"",
       "EXE delete file name \"nothere\\\\x.dat\" -> error 2 (No such file or directory); looked "
       "for \"" +
           c + "/nothere/x.dat\"",
       "TERM key available -> answer 0 (none)"});
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

// An image header field: the high 16-bit half first, each half least significant byte
// first.
std::string field(int32_t v) {
  auto u = static_cast<uint32_t>(v);
  return {static_cast<char>(u >> 16), static_cast<char>(u >> 24), static_cast<char>(u),
          static_cast<char>(u >> 8)};
}

TEST(RequestTrace, ABootWritesItsStepsAndABooterThatDoesNotAnswerATimeout) {
  for (bool answers : {true, false}) {
    TempDir dir;
    dir.write("vxboot.x", "booter code");
    // Sections of 10 and 5 bytes, 6 bytes apart.
    dir.write("vx4fde__.x", field(20) + field(0x1000) + field(10) + field(0x1010) + field(5) +
                                std::string(15, 'i'));
    ServerOptions o;
    o.cwd = dir.path();
    o.args = {"-r", "-d", dir.path()};
    o.env = {{"VORLIX_TRACE", dir.file("boot.trace")}};
    ServerProcess s(o);
    EXPECT_EQ(s.receive(12).size(), 12u);  // the length byte and the booter
    if (answers) {
      s.sendWord(5);
      EXPECT_EQ(s.receive(12 + 21).size(), 33u);
      s.stopServer(0);
      EXPECT_EQ(s.waitExit(), 0);
      // Each boot file with the host file it came from.
      expectLines(
          dir.read("boot.trace"),
          {"boot reset pulse sent (0, 1, 0 on the reset register)",
           "boot booter vxboot.x sent (11 bytes); host file \"" + dir.file("vxboot.x") + "\"",
           "boot transputer type 5 (type index 5)",
           "boot image vx4fde__.x sent (21 bytes: sections of 10 and 5 bytes); host file "
           "\"" +
               dir.file("vx4fde__.x") + "\"",
           "SERVER stop server exit code 0"});
    } else {
      EXPECT_EQ(s.waitExit(), 1);
      expectLines(dir.read("boot.trace"), {"boot reset pulse sent (0, 1, 0 on the reset register)",
                                           "boot booter vxboot.x sent (11 bytes); host file \"" +
                                               dir.file("vxboot.x") + "\"",
                                           "timeout", "boot no transputer type: timeout"});
    }
  }
}

TEST(RequestTrace, GoesToStandardErrorWithADashAndABadFileIsRefusedAtStart) {
  {
    ServerOptions o;
    o.env = {{"VORLIX_TRACE", "-"}};
    ServerProcess s(o);
    s.request(service::kExe, exe::kFixedAnswer);
    EXPECT_EQ(s.receiveWord(), 67);
    s.stopServer(3);
    EXPECT_EQ(s.waitExit(), 3);
    EXPECT_NE(s.errors().find(" EXE fixed answer -> answer 67"), std::string::npos) << s.errors();
    EXPECT_NE(s.errors().find(" SERVER stop server exit code 3"), std::string::npos) << s.errors();
  }
  TempDir dir;
  for (const std::string& bad : {dir.path(), dir.file("none/x.trace")}) {
    ServerOptions o;
    o.env = {{"VORLIX_TRACE", bad}};
    ServerProcess s(o);
    EXPECT_EQ(s.waitExit(), 1) << bad;
    EXPECT_NE((s.output() + s.errors()).find("VORLIX_TRACE"), std::string::npos) << s.errors();
  }
}

}  // namespace
}  // namespace vx::test
