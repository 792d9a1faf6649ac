// The EXE file functions seen from the board, through the real binary: the search for
// files, text and binary rows, creation, sharing, the file table and every file function.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "core/protocol.h"
#include "services/exe_client.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

// A working directory and an install directory, side by side.
struct Places {
  TempDir dir;
  Places() {
    std::filesystem::create_directories(cwd());
    std::filesystem::create_directories(install());
  }
  std::string cwd() const { return dir.file("work"); }
  std::string install() const { return dir.file("inst"); }
  ServerOptions options(std::vector<std::pair<std::string, std::string>> env = {}) const {
    ServerOptions o;
    o.args = {"-d", install()};
    o.cwd = cwd();
    o.env = std::move(env);
    return o;
  }
  void work(std::string_view name, std::string_view content) const {
    dir.write("work/" + std::string(name), content);
  }
  void inst(std::string_view name, std::string_view content) const {
    dir.write("inst/" + std::string(name), content);
  }
  std::string readWork(std::string_view name) const {
    return dir.read("work/" + std::string(name));
  }
};

TEST(FileServices, OpenSearchesTheCurrentThenTheInstallDirectoryAndItsSubdirectories) {
  Places p;
  p.work("both.f", "from work");
  p.inst("both.f", "from install");
  p.inst("top.f", "install itself");
  p.inst("bin/b.f", "from bin");
  p.inst("include/i.f", "from include");
  p.inst("doc/d.f", "from doc");
  p.inst("include/Mixed.F", "found case-blind");
  ServerProcess s(p.options());
  ExeClient exe(s);
  const std::pair<const char*, const char*> cases[] = {
      {"both.f", "from work"},
      {"top.f", "install itself"},
      {"b.f", "from bin"},
      {"i.f", "from include"},
      {"d.f", "from doc"},
      {"MIXED.f", "found case-blind"},
      {"include\\i.f", "from include"},  // a relative name is also tried in the install directory
  };
  for (auto [name, content] : cases) {
    Opened o = exe.open(name, 3);
    ASSERT_EQ(o.error, 0) << name;
    EXPECT_EQ(exe.read(o.handle, 100).data, content) << name;
    // The name stored is the name as sent, not where the file was found.
    EXPECT_EQ(exe.fileName(o.handle, 127), (TextReply{name, 0}));
    const auto length = static_cast<int32_t>(std::string_view(name).size());
    EXPECT_EQ(exe.fileName(o.handle, length), (TextReply{name, 0}));
    EXPECT_EQ(exe.fileName(o.handle, length - 1), (TextReply{"", -1001}));
    EXPECT_EQ(exe.close(o.handle), 0);
  }
  EXPECT_EQ(exe.open("nowhere.f", 3).handle, 0);
  EXPECT_EQ(exe.open("nowhere.f", 3).error, 2);
  EXPECT_EQ(exe.open("nodir\\x.f", 0).error, 2);
  // A name with a drive or a leading separator is not found inside the install directory.
  EXPECT_EQ(exe.open("\\top.f", 3).error, 2);
  EXPECT_EQ(exe.open("C:top.f", 3).error, 2);
}

TEST(FileServices, OpenForWritingWritesTheFileWhereItWasFound) {
  Places p;
  p.inst("include/w.f", "old text");
  ServerProcess s(p.options());
  ExeClient exe(s);
  Opened o = exe.open("w.f", 4);
  ASSERT_EQ(o.error, 0);
  EXPECT_EQ(exe.write(o.handle, "NEW"), 0);
  EXPECT_EQ(exe.close(o.handle), 0);
  EXPECT_EQ(p.dir.read("inst/include/w.f"), "NEW text");
  EXPECT_FALSE(std::filesystem::exists(p.cwd() + "/w.f"));
}

TEST(FileServices, TextRowsTranslateAndBinaryRowsPassEveryByte) {
  Places p;
  p.work("t.txt",
         "one\r\ntwo\r\n\x1A"
         "after");
  ServerProcess s(p.options());
  ExeClient exe(s);
  Opened text = exe.open("t.txt", 0);
  EXPECT_EQ(exe.read(text.handle, 100).data, "one\ntwo\n");
  EXPECT_EQ(exe.read(text.handle, 100).data, "");  // Ctrl-Z ends the data
  EXPECT_EQ(exe.reposition(text.handle, -1, 0).position, 0);
  EXPECT_EQ(exe.readLine(text.handle, 100), (LineReply{"one", -1, 0}));
  EXPECT_EQ(exe.readLine(text.handle, 100), (LineReply{"two", -1, 0}));
  EXPECT_EQ(exe.readLine(text.handle, 100), (LineReply{"", 0, 0}));
  Opened binary = exe.open("t.txt", 3);
  EXPECT_EQ(exe.read(binary.handle, 100).data,
            "one\r\ntwo\r\n\x1A"
            "after");

  Opened out = exe.create("out.txt", 1);  // text, write
  EXPECT_EQ(exe.write(out.handle, "a\nb"), 0);
  EXPECT_EQ(exe.writeLine(out.handle, "c"), 0);
  Opened bout = exe.create("out.bin", 4);  // binary, write
  EXPECT_EQ(exe.writeLine(bout.handle, "a\nb"), 0);
  EXPECT_EQ(exe.close(out.handle), 0);
  EXPECT_EQ(exe.close(bout.handle), 0);
  EXPECT_EQ(p.readWork("out.txt"), "a\r\nbc\r\n");
  EXPECT_EQ(p.readWork("out.bin"), "a\nb\n");
}

TEST(FileServices, CreateMakesMissingFilesAsSpelledAndNeverTruncates) {
  Places p;
  p.work("old.txt", "hello world");
  p.work("UPPER.TXT", "upper");
  p.inst("only.f", "install");
  ServerProcess s(p.options());
  ExeClient exe(s);
  Opened o = exe.create("old.txt", 4);
  ASSERT_EQ(o.error, 0);
  EXPECT_EQ(exe.write(o.handle, "HELLO"), 0);
  EXPECT_EQ(exe.close(o.handle), 0);
  EXPECT_EQ(p.readWork("old.txt"), "HELLO world");

  // An existing name in another case is that file; a new one is made as spelled.
  o = exe.create("upper.txt", 3);
  EXPECT_EQ(exe.read(o.handle, 100).data, "upper");
  exe.close(o.handle);
  o = exe.create("New.Txt", 5);
  EXPECT_EQ(o.error, 0);
  exe.close(o.handle);
  EXPECT_TRUE(std::filesystem::exists(p.cwd() + "/New.Txt"));

  // No search for a create; no directory is made.
  o = exe.create("only.f", 3);
  EXPECT_EQ(exe.read(o.handle, 100).data, "");
  exe.close(o.handle);
  EXPECT_EQ(p.dir.read("inst/only.f"), "install");
  EXPECT_EQ(exe.create("nodir\\x.f", 4).error, 2);
  // An open with an access code of 6 to 11 takes the create rows.
  o = exe.open("made.f", 7);
  EXPECT_EQ(o.error, 0);
  EXPECT_EQ(exe.close(o.handle), 0);
  EXPECT_TRUE(std::filesystem::exists(p.cwd() + "/made.f"));
  // No row: nothing opened, a non-zero code.
  Opened bad = exe.open("old.txt", 12);
  EXPECT_EQ(bad.handle, 0);
  EXPECT_NE(bad.error, 0);
}

TEST(FileServices, SharingReadersShareAWriterHasTheFileAlone) {
  Places p;
  p.work("f.txt", "data");
  ServerProcess s(p.options());
  ExeClient exe(s);
  Opened r1 = exe.open("f.txt", 0);
  Opened r2 = exe.open("F.TXT", 3);
  EXPECT_EQ(r1.error, 0);
  EXPECT_EQ(r2.error, 0);
  // A create opens only where the name points, so it shows the refusal itself; an open
  // goes on searching and leaves the error of its last attempt.
  EXPECT_EQ(exe.create("f.txt", 2).error, 5);
  EXPECT_EQ(exe.open("f.txt", 1).handle, 0);
  EXPECT_EQ(exe.open("f.txt", 1).error, 2);
  exe.close(r1.handle);
  exe.close(r2.handle);
  Opened w = exe.open("f.txt", 5);
  EXPECT_EQ(w.error, 0);
  EXPECT_EQ(exe.create("f.txt", 0).error, 5);
  EXPECT_EQ(exe.open("f.txt", 0).handle, 0);
  exe.close(w.handle);

  // Another program's lock counts as well.
  int fd = ::open((p.cwd() + "/f.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the server still holds a lock on the file";
  EXPECT_EQ(exe.create("f.txt", 0).error, 5);
  ::close(fd);
  Opened again = exe.open("f.txt", 0);
  EXPECT_EQ(again.error, 0);
}

TEST(FileServices, TheFileTableHoldsEighteenFiles) {
  Places p;
  p.work("f.txt", "data");
  ServerProcess s(p.options());
  ExeClient exe(s);
  std::set<int32_t> handles;
  std::vector<int32_t> order;
  for (int i = 0; i < 18; ++i) {
    Opened o = exe.open("f.txt", 3);
    ASSERT_EQ(o.error, 0) << i;
    EXPECT_NE(o.handle, 0);
    EXPECT_NE(o.handle, 1);
    handles.insert(o.handle);
    order.push_back(o.handle);
  }
  EXPECT_EQ(handles.size(), 18u);
  EXPECT_EQ(exe.open("f.txt", 3).error, -1003);
  EXPECT_EQ(exe.create("new.txt", 3).error, -1003);
  EXPECT_FALSE(std::filesystem::exists(p.cwd() + "/new.txt"));
  // The whole request was read: the next one is understood.
  EXPECT_EQ(exe.standardHandles(), std::make_pair(0, 1));
  // A closed handle names nothing, and a new file gets a handle that differs from it.
  EXPECT_EQ(exe.close(order[5]), 0);
  EXPECT_EQ(exe.read(order[5], 10).error, -1004);
  Opened o = exe.open("f.txt", 3);
  EXPECT_EQ(o.error, 0);
  EXPECT_NE(o.handle, order[5]);
  EXPECT_EQ(handles.count(o.handle), 0u);
}

TEST(FileServices, ReadLineInPieces) {
  Places p;
  p.work("lines.txt", "abcdefghij\r\nabcd\r\n" + std::string(400, 'x') + "\r\nlast");
  ServerProcess s(p.options());
  ExeClient exe(s);
  int32_t h = exe.open("lines.txt", 0).handle;
  EXPECT_EQ(exe.readLine(h, 4), (LineReply{"abcd", -1, 0}));
  EXPECT_EQ(exe.readLine(h, 4), (LineReply{"efgh", -1, 0}));
  EXPECT_EQ(exe.readLine(h, 0), (LineReply{"", -1, 0}));
  EXPECT_EQ(exe.readLine(h, -5), (LineReply{"", -1, 0}));
  EXPECT_EQ(exe.readLine(h, 4), (LineReply{"ij", -1, 0}));
  // A line of exactly the limit comes without its line end, then an empty line.
  EXPECT_EQ(exe.readLine(h, 4), (LineReply{"abcd", -1, 0}));
  EXPECT_EQ(exe.readLine(h, 4), (LineReply{"", -1, 0}));
  // At most 299 characters a request.
  EXPECT_EQ(exe.readLine(h, 1000), (LineReply{std::string(299, 'x'), -1, 0}));
  EXPECT_EQ(exe.readLine(h, 0x10000 + 200), (LineReply{std::string(101, 'x'), -1, 0}));
  EXPECT_EQ(exe.readLine(h, 100), (LineReply{"last", -1, 0}));
  EXPECT_EQ(exe.readLine(h, 100), (LineReply{"", 0, 0}));
  EXPECT_EQ(exe.readLine(12345, 100), (LineReply{"", -1, -1004}));
}

TEST(FileServices, ReadFileTakesAtMostTwoThousandBytes) {
  Places p;
  std::string data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 7));
  p.work("big.bin", data);
  ServerProcess s(p.options());
  ExeClient exe(s);
  int32_t h = exe.open("big.bin", 3).handle;
  ReadReply r = exe.read(h, 5000);
  EXPECT_EQ(r.data, data.substr(0, 2000));
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(exe.read(h, 5000).data, data.substr(2000));
  r = exe.read(h, 5000);
  EXPECT_EQ(r.data, "");
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(exe.read(h, -1).data, "");
  // Reading a file opened for writing only fails with its error.
  exe.close(h);
  int32_t w = exe.open("big.bin", 4).handle;
  EXPECT_EQ(exe.read(w, 10).error, 6);
}

TEST(FileServices, HandlesThatNameNoFile) {
  Places p;
  ServerProcess s(p.options());
  ExeClient exe(s);
  const int32_t bad = 0x12345;
  EXPECT_EQ(exe.close(0), -1005);
  EXPECT_EQ(exe.close(1), -1006);
  EXPECT_EQ(exe.close(bad), -1004);
  EXPECT_EQ(exe.flush(bad), -1004);
  ReadReply r = exe.read(bad, 10);
  EXPECT_EQ(r.data, "");
  EXPECT_EQ(r.error, -1004);
  // All the bytes are taken off the link even without a file.
  EXPECT_EQ(exe.write(bad, "0123456789"), -1004);
  EXPECT_EQ(exe.writeLine(bad, "abc"), -1004);
  EXPECT_EQ(exe.reposition(bad, 0, 0).error, -1004);
  EXPECT_EQ(exe.resize(bad, 0), -1004);
  EXPECT_EQ(exe.fileName(bad, 127), (TextReply{"Unknown file", 0}));
  EXPECT_EQ(exe.fileName(0, 127), (TextReply{"Unknown file", 0}));
  EXPECT_EQ(exe.fileName(1, 5), (TextReply{"", -1001}));
  // A name exactly as long as the maximum fits; one character less does not.
  EXPECT_EQ(exe.fileName(bad, 12), (TextReply{"Unknown file", 0}));
  EXPECT_EQ(exe.fileName(bad, 11), (TextReply{"", -1001}));
  EXPECT_EQ(exe.standardHandles(), std::make_pair(0, 1));
}

TEST(FileServices, StandardOutputTakesWritesDirectly) {
  Places p;
  ServerProcess s(p.options());
  ExeClient exe(s);
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  EXPECT_EQ(exe.write(1, "written\n"), 0);
  EXPECT_EQ(exe.writeLine(1, "a line"), 0);
  EXPECT_EQ(exe.flush(1), 0);
  EXPECT_TRUE(s.waitForOutput("written\na line\n"));
  EXPECT_EQ(exe.flush(0), 0);
  EXPECT_EQ(exe.reposition(1, -1, 0).error, 19);  // the screen has no position
}

TEST(FileServices, StandardInputReadsTheKeyboard) {
  Places p;
  ServerOptions o = p.options();
  o.keepStdinOpen = true;
  ServerProcess s(o);
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  // The request comes first, whole, and waits for the line: keys typed while the server is
  // idle (or waits for the rest of a request) are taken by its keyboard poll into the key
  // queue, which only read key drains.
  auto readStandardInput = [&](int function, int32_t count) {
    s.send(std::vector<uint8_t>{static_cast<uint8_t>(service::kEscape), service::kExe,
                                static_cast<uint8_t>(function)} +
           word(0) + word(count));
    // The keys are typed once the server has taken the request and sleeps in it: keys that
    // come while it still sleeps before the request would go to the key queue.
    EXPECT_TRUE(s.waitUntilTaken());
    EXPECT_TRUE(s.waitUntilAsleep("poll"));
  };
  readStandardInput(exe::kReadLine, 100);
  s.type("typed\r");
  EXPECT_EQ(s.receiveString(), "typed");
  EXPECT_EQ(s.receiveWord(), -1);
  EXPECT_EQ(s.receiveWord(), 0);

  // Ctrl-Z ends the read it is typed in, and only that one.
  readStandardInput(exe::kReadLine, 100);
  s.type("ab\x1A");
  EXPECT_EQ(s.receiveString(), "ab");
  EXPECT_EQ(s.receiveWord(), -1);
  EXPECT_EQ(s.receiveWord(), 0);
  readStandardInput(exe::kReadLine, 100);
  s.type("\x1A");
  EXPECT_EQ(s.receiveString(), "");
  EXPECT_EQ(s.receiveWord(), 0);  // the end of the data
  EXPECT_EQ(s.receiveWord(), 0);
  readStandardInput(exe::kReadFile, 3);
  s.type("cd\r");
  EXPECT_EQ(s.receiveWord(), 3);
  EXPECT_EQ(s.receive(3), bytes("cd\n"));
  EXPECT_EQ(s.receiveWord(), 0);

  // A termination signal while the read waits for a key ends the server, files written out.
  ExeClient exe(s);
  int32_t h = exe.create("kept.txt", 4).handle;
  EXPECT_EQ(exe.write(h, "kept"), 0);
  s.request(service::kExe, exe::kReadLine);
  s.sendWord(0);
  s.sendWord(100);
  EXPECT_TRUE(s.receiveUntilQuiet(200).empty());
  s.signal(SIGTERM);
  EXPECT_EQ(s.waitExit(3000), 128 + SIGTERM);
  EXPECT_EQ(p.readWork("kept.txt"), "kept");
}

TEST(FileServices, RepositionAndResize) {
  Places p;
  p.work("f.bin", "0123456789");
  ServerProcess s(p.options());
  ExeClient exe(s);
  int32_t h = exe.open("f.bin", 5).handle;
  EXPECT_EQ(exe.reposition(h, -1, 4), (PositionReply{4, 0, 0}));
  EXPECT_EQ(exe.read(h, 2).data, "45");
  EXPECT_EQ(exe.reposition(h, 0, 0), (PositionReply{6, 0, 0}));
  EXPECT_EQ(exe.reposition(h, 0, -3), (PositionReply{3, 0, 0}));
  EXPECT_EQ(exe.reposition(h, 1, 0), (PositionReply{10, 0, 0}));
  EXPECT_EQ(exe.reposition(h, 1, -20), (PositionReply{10, 0, 19}));
  // An origin that names no place moves nothing; the server goes on.
  EXPECT_EQ(exe.reposition(h, 2, 0), (PositionReply{10, 0, 19}));
  EXPECT_EQ(exe.reposition(h, 0x7FFF, 3), (PositionReply{10, 0, 19}));
  EXPECT_EQ(exe.reposition(h, 0x1FFFF, 3), (PositionReply{3, 0, 0}));  // low 16 bits: -1

  EXPECT_EQ(exe.resize(h, 4), 0);
  EXPECT_EQ(exe.reposition(h, 1, 0).position, 4);
  EXPECT_EQ(exe.resize(h, 6), 0);
  EXPECT_EQ(exe.resize(h, -1), 19);
  EXPECT_EQ(exe.close(h), 0);
  EXPECT_EQ(p.readWork("f.bin"), std::string("0123\0\0", 6));
  int32_t r = exe.open("f.bin", 3).handle;
  EXPECT_EQ(exe.resize(r, 0), 5);
  EXPECT_EQ(p.readWork("f.bin").size(), 6u);
}

TEST(FileServices, CloseWritesOutAndEmptiesTheSlot) {
  Places p;
  ServerProcess s(p.options());
  ExeClient exe(s);
  int32_t h = exe.create("c.txt", 4).handle;
  EXPECT_EQ(exe.write(h, "pending"), 0);
  EXPECT_EQ(p.readWork("c.txt"), "pending");  // in the file before the reply
  EXPECT_EQ(exe.flush(h), 0);
  EXPECT_EQ(exe.write(h, "+more"), 0);
  EXPECT_EQ(exe.close(h), 0);
  EXPECT_EQ(p.readWork("c.txt"), "pending+more");
  EXPECT_EQ(exe.close(h), -1004);
  EXPECT_EQ(exe.fileName(h, 127), (TextReply{"Unknown file", 0}));
}

TEST(FileServices, EveryAcknowledgedByteIsInTheFileWhateverEndsTheServer) {
  // The server waits in a read of the keyboard, where a first Ctrl-C cannot end it.
  auto waitForKeys = [](ServerProcess& s) {
    s.request(service::kExe, exe::kReadLine);
    s.sendWord(0);
    s.sendWord(100);
    EXPECT_TRUE(s.receiveUntilQuiet(200).empty());
  };
  struct End {
    const char* name;
    int exitCode;
    std::function<void(ServerProcess&)> end;
  };
  const End ends[] = {
      {"stop request", 3, [](ServerProcess& s) { s.stopServer(3); }},
      {"SIGTERM", 128 + SIGTERM, [](ServerProcess& s) { s.signal(SIGTERM); }},
      {"link closed", 1, [](ServerProcess& s) { s.closeLink(); }},
      {"second Ctrl-C", 0,
       [&](ServerProcess& s) {
         waitForKeys(s);
         s.signal(SIGINT);
         ASSERT_TRUE(s.waitForOutput("Break pressed...\n"));
         s.signal(SIGINT);
         EXPECT_TRUE(s.waitForOutput("Break pressed again...\n"));
       }},
      {"SIGKILL", 128 + SIGKILL, [](ServerProcess& s) { s.signal(SIGKILL); }},
  };
  for (const End& e : ends) {
    Places p;
    ServerOptions o = p.options();
    o.keepStdinOpen = true;
    ServerProcess s(o);
    ExeClient exe(s);
    s.request(service::kTerm, term::kOpenLogQuietly);
    s.send(bytes("shown and logged\n"));
    int32_t a = exe.create("a.txt", 1).handle;
    int32_t b = exe.create("b.bin", 4).handle;
    EXPECT_EQ(exe.write(a, "text\n"), 0);
    EXPECT_EQ(exe.writeLine(a, "line"), 0);
    EXPECT_EQ(exe.write(b, "binary"), 0);
    e.end(s);
    EXPECT_EQ(s.waitExit(), e.exitCode) << e.name;
    EXPECT_EQ(p.readWork("a.txt"), "text\r\nline\r\n") << e.name;
    EXPECT_EQ(p.readWork("b.bin"), "binary") << e.name;
    EXPECT_EQ(p.readWork("vorlix.log"), "shown and logged\n") << e.name;
  }
}

TEST(FileServices, AFullDiskIsReportedByTheWriteItself) {
  Places p;
  ServerProcess s(p.options());
  ExeClient exe(s);
  Opened full = exe.create("/dev/full", 4);
  ASSERT_EQ(full.error, 0);
  EXPECT_EQ(exe.write(full.handle, "lost"), 28);
  EXPECT_EQ(exe.writeLine(full.handle, "lost"), 28);
  EXPECT_EQ(exe.write(full.handle, std::string(100000, 'x')), 28);  // in one write or in many
  EXPECT_EQ(exe.errorText(28), (TextReply{"No space left on device", 0}));
  // Nothing is kept back to fail again later.
  EXPECT_EQ(exe.flush(full.handle), 0);
  EXPECT_EQ(exe.close(full.handle), 0);
}

TEST(FileServices, LargeWritesLandWholeInEveryRow) {
  Places p;
  ServerProcess s(p.options());
  ExeClient exe(s);
  std::string data;  // lines of every length up to 300, 150 000 bytes in all
  for (int n = 0; data.size() < 150000; n = (n + 1) % 300)
    data += std::string(static_cast<size_t>(n), static_cast<char>('a' + n % 26)) + "\n";
  data.resize(150000);
  std::string crlf;
  for (char c : data) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  int32_t text = exe.create("t.txt", 1).handle, binary = exe.create("b.bin", 4).handle;
  for (size_t at = 0; at < data.size(); at += 65536) {
    std::string_view piece = std::string_view(data).substr(at, 65536);
    EXPECT_EQ(exe.write(text, piece), 0);
    EXPECT_EQ(exe.write(binary, piece), 0);
  }
  EXPECT_EQ(p.readWork("t.txt"), crlf);
  EXPECT_EQ(p.readWork("b.bin"), data);
  EXPECT_EQ(exe.reposition(binary, 0, 0).position, 150000);
  EXPECT_EQ(exe.close(text), 0);
  EXPECT_EQ(exe.close(binary), 0);
}

TEST(FileServices, CreateWithReadAccessRefusesWritesAtOnceAndFreesItsSlot) {
  Places p;
  ServerProcess s(p.options());
  ExeClient exe(s);
  // Access 0 and 3 of a create: a stream for both directions over a file opened for reading.
  for (int32_t access : {0, 3}) {
    for (int i = 0; i < 20; ++i) {  // more than the table holds: every close frees its slot
      Opened o = exe.create("r.txt", access);
      ASSERT_EQ(o.error, 0) << access << " " << i;
      EXPECT_EQ(exe.write(o.handle, "never written"), 6);
      EXPECT_EQ(exe.write(o.handle, std::string(70000, 'x')), 6);
      EXPECT_EQ(exe.flush(o.handle), 0);
      EXPECT_EQ(exe.close(o.handle), 0);
      EXPECT_EQ(exe.close(o.handle), -1004);
    }
  }
  EXPECT_EQ(p.readWork("r.txt"), "");
}

TEST(FileServices, PositionsPastTheReplysWordAreErrors) {
  Places p;
  const off_t size = off_t{3} << 30;  // 3 GiB, sparse
  std::string name = p.cwd() + "/big.bin";
  int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  ServerProcess s(p.options());
  ExeClient exe(s);
  int32_t h = exe.open("big.bin", 5).handle;
  const int32_t last = INT32_MAX - 15;
  struct Step {
    const char* checks;
    size_t readFirst;  // bytes read before the move
    int32_t origin, offset;
    PositionReply reply;
  } steps[] = {
      {"an end past 2 GiB is refused and the move undone", 0, 1, 0, {0, 0, 34}},
      {"the position stays where it was", 0, 0, 0, {0, 0, 0}},
      {"a position below 2 GiB is a place", 0, -1, last, {last, 0, 0}},
      {"a move past what a word holds is refused", 0, 0, 16, {last, 0, 34}},
      {"the last position a word holds, 2^31-1, is a place", 0, -1, INT32_MAX, {INT32_MAX, 0, 0}},
      {"one past it is refused, the position kept", 0, 0, 1, {INT32_MAX, 0, 34}},
      {"a move back from it is a place", 0, 0, last - INT32_MAX, {last, 0, 0}},
      {"a position before the start is refused", 0, -1, -1, {last, 0, 19}},
      {"reading on across the mark works; the position there cannot be told",
       16,
       0,
       0,
       {-1, 0, 34}},
      {"a move back below the mark is a place again", 0, 0, -16, {last, 0, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.checks);
    if (step.readFirst > 0) {
      EXPECT_EQ(exe.read(h, static_cast<int32_t>(step.readFirst)).data,
                std::string(step.readFirst, '\0'));
    }
    EXPECT_EQ(exe.reposition(h, step.origin, step.offset), step.reply);
  }
  EXPECT_EQ(exe.close(h), 0);
}

TEST(FileServices, AtTheDescriptorLimitAnOpenRepliesTooManyOpenFiles) {
#ifdef __SANITIZE_ADDRESS__
  // UBSan's type check of a virtual call tests memory through a pipe of its own: at the
  // limit it gets no descriptor and reports a fault that is none. The plain build runs it.
  GTEST_SKIP() << "the sanitizers need descriptors of their own at the descriptor limit";
#endif
  Places p;
  p.work("f.txt", "data");
  ServerOptions o = p.options();
  o.maxOpenFiles = 16;
  ServerProcess s(o);
  ExeClient exe(s);
  int opened = 0;
  Opened last{};
  while (opened < 18 && (last = exe.open("f.txt", 3)).error == 0) ++opened;
  ASSERT_LT(opened, 18) << "the limit was not reached";
  EXPECT_EQ(last.handle, 0);
  EXPECT_EQ(last.error, 4);
  EXPECT_EQ(exe.open("missing.txt", 3).error, 4);
  EXPECT_EQ(exe.create("new.txt", 4).error, 4);
}

TEST(FileServices, DotDotInAnInstallDirectoryAttemptLeadsWhereTheHostTakesIt) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("deep/er/work"));
  dir.write("inst/x.f", "inside the install directory");
  dir.write("x.f", "beside the install directory");
  ServerOptions o;
  o.args = {"-d", dir.file("inst")};
  o.cwd = dir.file("deep/er/work");
  ServerProcess s(o);
  ExeClient exe(s);
  Opened f = exe.open("..\\x.f", 3);
  ASSERT_EQ(f.error, 0);
  EXPECT_EQ(exe.read(f.handle, 100).data, "beside the install directory");
}

// A server with host failures of its own (see tests/faults): names ending in ".nolock"
// cannot be locked, closing names ending in ".badclose" reports an I/O error.
ServerOptions withHostFaults(ServerOptions o) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env.emplace_back("LD_PRELOAD", VORLIX_HOST_FAULTS);
  // The sanitizer's runtime then no longer comes first, which it would refuse.
  o.env.emplace_back("ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") +
                                         "verify_asan_link_order=0");
  return o;
}

TEST(FileServices, ALockThatCannotBeTakenFailsTheOpen) {
  Places p;
  p.work("f.nolock", "data");
  ServerProcess s(withHostFaults(p.options()));
  ExeClient exe(s);
  // A create shows the refusal itself; an open goes on searching and fails all the same.
  for (int32_t access : {0, 4}) {
    Opened o = exe.create("f.nolock", access);
    EXPECT_EQ(o.handle, 0) << access;
    EXPECT_EQ(o.error, 5) << access;
    EXPECT_EQ(exe.open("f.nolock", access).handle, 0) << access;
  }
  EXPECT_EQ(p.readWork("f.nolock"), "data");
}

TEST(FileServices, AFailedCloseFreesTheSlotAndIsReportedAtTheEnd) {
  Places p;
  ServerProcess s(withHostFaults(p.options()));
  ExeClient exe(s);
  Opened a = exe.create("a.badclose", 4);
  ASSERT_EQ(a.error, 0);
  EXPECT_EQ(exe.write(a.handle, "first"), 0);
  EXPECT_EQ(exe.close(a.handle), 40);
  EXPECT_EQ(exe.close(a.handle), -1004);  // the handle names nothing now
  EXPECT_EQ(p.readWork("a.badclose"), "first");
  Opened b = exe.create("b.badclose", 4);
  EXPECT_EQ(exe.write(b.handle, "second"), 0);
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_NE(s.errors().find("warning: cannot close b.badclose: Input/output error"),
            std::string::npos)
      << s.errors();
  EXPECT_EQ(p.readWork("b.badclose"), "second");
}

TEST(FileServices, RequestsCutShortByATimeoutGetNoReplyAndAreNotActedOn) {
  Places p;
  p.work("keep.bin", "0123456789");
  ServerProcess s(p.options());
  ExeClient exe(s);
  int32_t h = exe.open("keep.bin", 5).handle;
  // A create whose name stops half way.
  s.request(service::kExe, exe::kCreateFile);
  s.sendWord(8);
  s.send(bytes("cut"));
  ASSERT_TRUE(s.waitForOutput("<timeout>"));
  // A resize whose size never comes.
  s.request(service::kExe, exe::kResizeFile);
  s.sendWord(h);
  ASSERT_TRUE(s.waitForOutput("<timeout><timeout>"));
  EXPECT_TRUE(s.receiveUntilQuiet(200).empty());
  EXPECT_EQ(exe.standardHandles(), std::make_pair(0, 1));
  EXPECT_FALSE(std::filesystem::exists(p.cwd() + "/cut"));
  EXPECT_EQ(exe.close(h), 0);
  EXPECT_EQ(p.readWork("keep.bin"), "0123456789");
}

TEST(FileServices, NamesTooLongOrNegative) {
  Places p;
  ServerProcess s(p.options());
  ExeClient exe(s);
  s.request(service::kExe, exe::kOpenFile);
  s.sendWord(-5);
  s.sendWord(3);
  EXPECT_EQ(s.receiveWord(), 0);
  EXPECT_EQ(s.receiveWord(), -1002);
  // 127 bytes are taken; 128 are refused but taken off the link whole, so that an escape
  // byte inside them is no request and the fields after them are read where the board put
  // them.
  EXPECT_EQ(exe.create(std::string(127, 'n'), 4).error, 0);
  std::string tooLong(128, 'n');
  tooLong.replace(10, 3, {'\xFF', service::kExe, exe::kFixedAnswer});  // would answer 67
  EXPECT_EQ(exe.create(tooLong, 4).error, -1001);
  EXPECT_EQ(exe.rename(tooLong, "other"), -1001);
  EXPECT_EQ(exe.rename(std::string(127, 'n'), tooLong), -1001);
  EXPECT_EQ(exe.standardHandles(), std::make_pair(0, 1));  // the link is still in step
  EXPECT_TRUE(std::filesystem::exists(p.cwd() + "/" + std::string(127, 'n')));
}

}  // namespace
}  // namespace vx::test
