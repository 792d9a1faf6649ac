// The simulator's Forth interpreter against a fake server: words, compiling, errors, the line
// editor, INCLUDE and the words that become requests.

#include "forth.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vxboard {
namespace {

// Plays the server at the level of the requests: keys from a script, files in a map, and a
// log of every other request as a short text.
class FakeServer : public Services {
 public:
  std::string out;
  std::deque<int32_t> keys;
  // In the order the requests came. Only the methods that call log() are here; output, keys and
  // most of the file requests leave no entry.
  std::vector<std::string> calls;
  std::map<std::string, std::string> files;  // name -> contents
  int32_t cols = 80;
  int stopCode = -1;

  struct Open {
    std::string name;
    size_t pos = 0;
    bool writing = false;
  };
  // The handles open now. closeFile takes its entry out, so an empty map proves that everything
  // opened was closed again.
  std::map<int32_t, Open> open;
  // Handles count up and are not used twice, so one that was closed stays invalid.
  int32_t nextHandle = 100;

  void emit(uint8_t b) override { out.push_back(static_cast<char>(b)); }
  // An empty script gives 'x' for ever instead of blocking. As 'x' does not end a line, a script
  // for forth.run() must end with BYE or HALT and a return, or the loop would not come to an end.
  int32_t readKey() override {
    if (keys.empty()) return 'x';
    int32_t k = keys.front();
    keys.pop_front();
    return k;
  }
  bool keyAvailable() override { return !keys.empty(); }
  void setCursor(int32_t row, int32_t column) override { log("cursor", {row, column}); }
  // A fixed place, column 12 and row 3; setCursor does not change it.
  void getCursor(int32_t& column, int32_t& row) override { column = 12, row = 3; }
  void setAttributes(int32_t flags, int32_t bg, int32_t fg) override {
    log("attributes", {flags, bg, fg});
  }
  int32_t columns() override { return cols; }
  int32_t rows() override { return 25; }

  // Opens only a file that is in the map, from its start; for any other name the handle is 0 and
  // the error 2.
  OpenReply openFile(std::string_view name, int32_t access) override {
    auto it = files.find(std::string(name));
    if (it == files.end()) return {0, 2};
    return add(std::string(name), access % 3 != 0);
  }
  // try_emplace leaves the text of an existing file as it is, so writing adds to the old contents.
  OpenReply createFile(std::string_view name, int32_t) override {
    files.try_emplace(std::string(name));
    return add(std::string(name), true);
  }
  // -1004 is this server's answer to a handle that is not open, here and in the other file
  // methods.
  int32_t closeFile(int32_t handle) override { return open.erase(handle) ? 0 : -1004; }
  int32_t flushFile(int32_t handle) override { return open.count(handle) ? 0 : -1004; }
  // The reply is the text, a flag (-1 for a line, 0 for the end of the file) and an error. An
  // empty line and the end of the file both have empty text; only the flag tells them apart.
  LineReply readLine(int32_t handle, int32_t maximum) override {
    auto it = open.find(handle);
    if (it == open.end()) return {"", -1, -1004};
    // For a file deleted while it is open this makes a new empty entry, so reading on gives the
    // end of the file.
    const std::string& text = files[it->second.name];
    size_t& pos = it->second.pos;
    if (pos >= text.size()) return {"", 0, 0};
    std::string line;
    // A line of exactly maximum characters stops before its newline, and the next call gives an
    // empty line. With a maximum of 3, "abc\n" comes as "abc" and then "", both with the flag -1.
    while (pos < text.size() && static_cast<int32_t>(line.size()) < maximum) {
      char c = text[pos++];
      if (c == '\n') return {line, -1, 0};
      line.push_back(c);
    }
    // Reached when the maximum cuts a line and when the last line has no newline; both count as a
    // line.
    return {line, -1, 0};
  }
  DataReply readFile(int32_t handle, int32_t count) override {
    auto it = open.find(handle);
    if (it == open.end()) return {{}, -1004};
    const std::string& text = files[it->second.name];
    size_t& pos = it->second.pos;
    DataReply r;
    // At most 2000 bytes go into one reply, whatever count asks for; a count of zero or less gets
    // none.
    while (pos < text.size() && static_cast<int32_t>(r.data.size()) < std::min(count, 2000))
      r.data.push_back(static_cast<uint8_t>(text[pos++]));
    return r;
  }
  int32_t writeFile(int32_t handle, const std::vector<uint8_t>& data) override {
    auto it = open.find(handle);
    if (it == open.end()) return -1004;
    // Writing goes to the end of the file, wherever reading has got to.
    files[it->second.name].append(data.begin(), data.end());
    return 0;
  }
  int32_t writeLine(int32_t handle, const std::vector<uint8_t>& data) override {
    int32_t e = writeFile(handle, data);
    // A zero error shows that the handle is open; without that check open[handle] would add an
    // entry for a bad one.
    if (e == 0) files[open[handle].name] += '\n';
    return e;
  }
  int32_t deleteFile(std::string_view name) override {
    return files.erase(std::string(name)) ? 0 : 2;
  }
  int32_t renameFile(std::string_view from, std::string_view to) override {
    // Only logged: the map keeps its names, and the files need not exist.
    log("rename " + std::string(from) + " " + std::string(to), {});
    return 0;
  }
  int32_t runCommand(std::string_view command) override {
    log("command [" + std::string(command) + "]", {});
    return 0;
  }
  int32_t runShell() override { return -1; }
  int32_t changeDirectory(std::string_view path) override { return path == "nowhere" ? 2 : 0; }
  TextReply getDirectory(int32_t) override { return {"C:\\home\\ann", 0}; }
  // Second, minute, hour, day, month and year: 13:05:09 on 7 March 1993.
  TimeDate timeAndDate() override { return {9, 5, 13, 7, 3, 1993}; }
  TextReply errorText(int32_t code, int32_t) override {
    if (code == 2) return {"No such file or directory", 0};
    return {"", -1000};
  }

  GraphicsInfo initGraphics() override {
    log("init", {});
    // The largest x and y, not the width and height, and then the number of colours.
    return {639, 479, 16};
  }
  void closeGraphics() override { log("close", {}); }
  // The arguments are logged in the request's order, the colour first, which is the reverse of how
  // the Forth words take them from the stack.
  void setPixel(int32_t colour, int32_t y, int32_t x) override { log("pixel", {colour, y, x}); }
  void drawLine(int32_t colour, int32_t y2, int32_t x2, int32_t y1, int32_t x1) override {
    log("line", {colour, y2, x2, y1, x1});
  }
  void pixelRun(int32_t y, int32_t x, const std::vector<uint8_t>& c) override {
    // A run's entry holds its row, column, length and first pixel only, or -1 for the pixel when
    // the run is empty.
    log("run", {y, x, static_cast<int32_t>(c.size()), c.empty() ? -1 : c.front()});
  }
  void setWriteMode(int32_t mode) override { log("mode", {mode}); }
  void setPalette(const std::vector<uint8_t>& rgb) override {
    std::vector<int32_t> v(rgb.begin(), rgb.end());
    log("palette", v);
  }
  std::vector<uint8_t> getPalette(int32_t n) override {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    // Byte i is 4 * i, so a test can tell which byte it has got.
    for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(4 * i);
    return v;
  }
  // Only notes the code. Ending the loop is up to the interpreter, which the tests see through
  // forth.finished().
  void stop(uint8_t code) override { stopCode = code; }

  void typeKeys(std::string_view text) {
    for (char c : text) keys.push_back(static_cast<unsigned char>(c));
  }

 private:
  OpenReply add(std::string name, bool writing) {
    int32_t h = nextHandle++;
    open[h] = {std::move(name), 0, writing};
    return {h, 0};
  }
  // Joins the name and the numbers with blanks: log("cursor", {2, 5}) stores "cursor 2 5".
  void log(std::string what, const std::vector<int32_t>& args) {
    for (int32_t a : args) what += " " + std::to_string(a);
    calls.push_back(what);
  }
};

class ForthTest : public ::testing::Test {
 protected:
  // The terminal output of one line.
  std::string run(std::string_view line) {
    // Only the output starts afresh. The stack, the definitions, the files and the logged calls
    // carry over from one run() to the next within a test.
    server.out.clear();
    forth.evaluate(line);
    return server.out;
  }

  // Declared before the interpreter, which is built with a reference to it.
  FakeServer server;
  Forth forth{server};
};

struct Case {
  const char* input;
  const char* output;
};

TEST_F(ForthTest, CoreWordsGiveTheirResults) {
  const Case cases[] = {
      {"1 2 + .", "3 "},
      {"7 3 - . 6 7 * . -7 2 / . -7 2 MOD . 7 2 /MOD . .", "4 42 -3 -1 3 1 "},
      {"1000000 3000 1000 */ .", "3000000 "},
      {"5 NEGATE . -5 ABS . 3 9 MIN . 3 9 MAX . 5 1+ . 5 1- . 3 2* . -8 2/ .",
       "-5 5 3 9 6 4 6 -4 "},
      {"1 2 SWAP . . 1 2 OVER . . . 1 2 3 ROT . . . 1 2 NIP . 1 2 TUCK . . .",
       "1 2 1 2 1 1 3 2 2 2 1 2 "},
      {"1 2 3 -ROT . . . 5 ?DUP . . 0 ?DUP . 4 5 2DUP . . . . DEPTH .", "2 1 3 5 5 0 5 4 5 4 0 "},
      {"10 20 30 2 PICK . 2DROP DROP 1 2 3 4 2SWAP . . . . 1 2 3 4 2OVER . . 2DROP 2DROP",
       "10 2 1 4 3 2 1 "},
      {"6 3 AND . 6 3 OR . 6 3 XOR . 0 INVERT . 1 4 LSHIFT . 256 4 RSHIFT . -1 1 RSHIFT .",
       "2 7 5 -1 16 16 2147483647 "},
      {"3 3 = . 3 4 <> . 3 4 < . 3 4 > . -1 1 U< . 0 0= . -3 0< . 3 0> . TRUE . FALSE .",
       "-1 -1 -1 0 0 -1 -1 -1 -1 0 "},
      {"2147483647 1+ . -2147483648 -1 / . -2147483648 NEGATE .",
       "-2147483648 -2147483648 -2147483648 "},
      {"$FF . #99 . %101 . 'A' . -12 . HEX FF . 10 . DECIMAL 255 HEX . DECIMAL",
       "255 99 5 65 -12 FF 10 FF "},
      {"-1 U. 1 2 3 .S 2DROP DROP", "4294967295 <3> 1 2 3 "},
      {"VARIABLE V 42 V ! V @ . 3 V +! V ? 7 CONSTANT SEVEN SEVEN .", "42 45 7 "},
      {"CREATE T 1 , 2 , 3 C, T @ . T CELL+ @ . T 2 CELLS + C@ .", "1 2 3 "},
      {"CREATE B 4 ALLOT B 4 65 FILL 66 B C! B B 2 + 2 MOVE B 4 TYPE", "BABA"},
      {"65 EMIT SPACE 2 SPACES 66 EMIT CR", "A   B\r\n"},
      {".( hello) .\" there\" ( a comment ) \\ the rest is ignored . . .", "hellothere"},
      {"S\" some text\" TYPE CHAR Z EMIT", "some textZ"},
      {": SQUARE DUP * ; 7 SQUARE .", "49 "},
      {": SIGN 0< IF .\" neg\" ELSE .\" pos\" THEN ; -1 SIGN 1 SIGN", "negpos"},
      {": COUNTDOWN BEGIN DUP . 1- DUP 0= UNTIL DROP ; 3 COUNTDOWN", "3 2 1 "},
      {": HALVES BEGIN DUP WHILE DUP . 2/ REPEAT DROP ; 20 HALVES", "20 10 5 2 1 "},
      {": TABLE 3 1 DO 4 1 DO J I * . LOOP LOOP ; TABLE", "1 2 3 2 4 6 "},
      {": DOWN 0 10 DO I . -3 +LOOP ; DOWN", "10 7 4 1 "},
      {": UP 10 0 DO I . 4 +LOOP ; UP", "0 4 8 "},
      {": NONE 5 5 ?DO I . LOOP .\" done\" ; NONE", "done"},
      {": FIRST 100 0 DO I 3 = IF I . LEAVE THEN LOOP .\" after\" ; FIRST", "3 after"},
      {": EARLY 10 0 DO I 2 = IF UNLOOP EXIT THEN I . LOOP ; EARLY", "0 1 "},
      {": FACT DUP 1 > IF DUP 1- RECURSE * THEN ; 10 FACT .", "3628800 "},
      {": GREET S\" hi\" TYPE [CHAR] ! EMIT ; GREET", "hi!"},
      {"' DUP 5 SWAP EXECUTE . . : TWICE ['] 1+ EXECUTE 1+ ; 1 TWICE .", "5 5 3 "},
      {": TEN [ 5 5 + ] LITERAL ; TEN .", "10 "},
      {": LOUD 1 . ; IMMEDIATE : QUIET LOUD ; QUIET", "1 "},
      {"1 dup + .", "2 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.input), c.output) << c.input;
    // The rows share one interpreter, so a value left behind by one would upset the next.
    EXPECT_TRUE(forth.stack().empty()) << c.input;
  }
}

TEST_F(ForthTest, ErrorsAnswerAsForthDoesAndStartAfresh) {
  // In TYPE a count of zero or less does nothing, whatever the address, so that row expects no
  // error. With a count of 100 the address -100 is refused. The 1 2 3 before it must be gone from
  // the stack afterwards.
  const Case cases[] = {
      {"1 2 FROB 3", "FROB ?\r\n"},
      {"DROP", "stack underflow\r\n"},
      {"1 0 /", "division by zero\r\n"},
      {"1 0 MOD", "division by zero\r\n"},
      {"IF", "IF compile only\r\n"},
      {"I", "I compile only\r\n"},
      {": BAD IF ;", "unstructured\r\n"},
      {": BAD THEN ;", "unstructured\r\n"},
      {": BAD BEGIN LOOP ;", "unstructured\r\n"},
      {": BAD LEAVE ;", "LEAVE outside a loop\r\n"},
      {"-1 @", "invalid address\r\n"},
      {"2147483647 C@", "invalid address\r\n"},
      {"123456789 0 TYPE 5 -1 TYPE", ""},
      {"0 -5 TYPE 1 2 3 -100 100 TYPE", "invalid address\r\n"},
      {"' NOPE", "NOPE ?\r\n"},
      {"99999 EXECUTE", "invalid execution token\r\n"},
      {":", "name expected\r\n"},
      {": LOOPY RECURSE ; LOOPY", "return stack overflow\r\n"},
      {"100000000 ALLOT", "dictionary full\r\n"},
      {": A 1 ; : B [ : C", ": inside a definition\r\n"},
      {"0 TP0 ! INIT-MEM", "INIT-MEM: too little memory\r\n"},
      {"-4 GROW", "GROW: out of memory\r\n"},
  };
  for (const Case& c : cases) {
    server.out.clear();
    // evaluate() is called directly for its result, which must be false exactly when a message was
    // printed.
    bool ok = forth.evaluate(c.input);
    EXPECT_EQ(server.out, c.output) << c.input;
    EXPECT_EQ(ok, std::string(c.output).empty()) << c.input;
    // An error empties the stack and leaves compiling mode, so the next row starts clean even
    // after an open definition.
    EXPECT_TRUE(forth.stack().empty()) << c.input;
    EXPECT_FALSE(forth.compiling()) << c.input;
  }
  // A definition that failed is not left behind half made.
  EXPECT_EQ(run(": HALF 1 FROB ; HALF"), "FROB ?\r\n");
  // The error also dropped the rest of its line, so the HALF at the end of the line before was not
  // looked up; here it is, and it is unknown.
  EXPECT_EQ(run("HALF"), "HALF ?\r\n");
}

TEST_F(ForthTest, DefinitionsSpanLinesAndNumbersFollowBase) {
  // A line that ends inside a definition is no error: the result is true and compiling goes on
  // with the next line.
  EXPECT_TRUE(forth.evaluate(": STARS ( n -- )"));
  EXPECT_TRUE(forth.compiling());
  EXPECT_TRUE(forth.evaluate("  0 ?DO 42 EMIT LOOP ;"));
  EXPECT_FALSE(forth.compiling());
  EXPECT_EQ(run("3 STARS"), "***");
  // 1011 is read and printed in base 2, so it comes out unchanged. ZZ in base 36 is 35 * 36 + 35 =
  // 1295.
  EXPECT_EQ(run("2 BASE ! 1011 . DECIMAL 36 BASE ! ZZ DECIMAL ."), "1011 1295 ");
  EXPECT_EQ(run("1 BASE ! 12 ."), "12 ");  // a nonsensical BASE counts as decimal
}

TEST_F(ForthTest, StartupCommandsSetMemoryAndGrowth) {
  EXPECT_EQ(run("$80100000 TP0 ! INIT-MEM"), "");
  // UNUSED plus HERE gives the whole memory, however much the dictionary has taken. $80100000 is
  // $100000 above $80000000, that is 1048576.
  EXPECT_EQ(run("UNUSED HERE + ."), "1048576 ");
  // $10000 is 65536 more: 1048576 + 65536 = 1114112.
  EXPECT_EQ(run("$10000 GROW UNUSED HERE + ."), "1114112 ");
}

TEST_F(ForthTest, TheOuterLoopEchoesEditsAndAnswersOk) {
  server.typeKeys("2 3");
  server.keys.push_back(8);                          // backspace
  server.typeKeys("4\t*");                           // a tab counts as a blank
  // An extended key comes as 0 and then a code. Both must be swallowed, or 0x48 would be typed as
  // the letter H.
  server.keys.insert(server.keys.end(), {0, 0x48});  // an extended key (Up) is ignored
  // The low byte of -23 is 0xE9, which is echoed and then rubbed out again by the backspace below.
  // What is left of the line is "2 4 * .", so it prints 8.
  server.keys.push_back(-23);                        // a pending byte 0xE9 comes sign-extended
  server.keys.push_back(8);
  server.typeKeys(" .\r: XY");
  // Rubs out the Y, so the word defined is X. The line ends inside the definition and is answered
  // with a new line only, without ok.
  server.keys.push_back(127);  // DEL rubs out as backspace does
  server.typeKeys("\r2 ;\r");
  server.keys.push_back(3);  // control keys do nothing
  server.typeKeys("X .\rBYE\r1 .\r");
  forth.run();
  EXPECT_EQ(server.out,
            "2 3\b4 *\xE9\b . 8  ok\r\n"
            ": XY\b \r\n"
            "2 ;  ok\r\n"
            "X . 2  ok\r\n"
            "BYE ");
  EXPECT_EQ(server.stopCode, 0);
  EXPECT_TRUE(forth.finished());
  // The four keys are "1 ." and its return, typed after BYE.
  EXPECT_EQ(server.keys.size(), 4u);  // nothing is read after BYE
}

TEST_F(ForthTest, ALongTypedLineIsCutWithABell) {
  server.typeKeys(std::string(300, '1') + "\rBYE\r");
  forth.run();
  // A line holds 256 characters. The first 256 keys are echoed, and each of the 44 others gives a
  // bell instead.
  EXPECT_EQ(server.out.substr(0, 256), std::string(256, '1'));
  EXPECT_EQ(server.out.substr(256, 44), std::string(44, '\a'));
}

TEST_F(ForthTest, HaltSendsItsCodeAndEndsTheLine) {
  // HALT drops the rest of its line too, so "1 ." prints nothing.
  EXPECT_EQ(run("7 HALT 1 ."), "");
  EXPECT_EQ(server.stopCode, 7);
  EXPECT_TRUE(forth.finished());
}

TEST_F(ForthTest, IncludeInterpretsAFileLineByLine) {
  server.files["LIB.F"] = "\\ a library\n: DOUBLE 2 * ;\nINCLUDE MORE.F\n: BOTH DOUBLE TRIPLE ;";
  server.files["MORE.F"] = ": TRIPLE\n  3 * ;\n";
  // BOTH needs TRIPLE from MORE.F, so the inner file must be finished before the outer one goes
  // on. Its last line has no newline and still counts. 5 * 2 * 3 gives 30.
  EXPECT_EQ(run("INCLUDE LIB.F 5 BOTH ."), "30 ");
  EXPECT_TRUE(server.open.empty());

  // A line longer than one read line request comes in pieces and is joined.
  server.files["LONG.F"] = std::string(300, ' ') + "1 2 + .\n" + std::string(256, ' ') + "\n4 .";
  // The first line is 300 blanks and then code, so the code comes in a later piece. The second
  // line is exactly 256 blanks, whose newline is left for a read of its own; the 4 after it must
  // still be reached.
  EXPECT_EQ(run("INCLUDE LONG.F"), "3 4 ");
  EXPECT_EQ(run("S\" LONG.F\" INCLUDED"), "3 4 ");
}

TEST_F(ForthTest, IncludeErrorsNameTheFileAndCloseIt) {
  server.files["BAD.F"] = ": OK 1 ;\nINCLUDE INNER.F\n";
  server.files["INNER.F"] = "1 2\nFROB\n";
  // The message names the innermost file and the line there, not the INCLUDE line of BAD.F.
  EXPECT_EQ(run("INCLUDE BAD.F"), "FROB ? in INNER.F line 2\r\n");
  // The error passes through both files, and each handle must be closed on the way out.
  EXPECT_TRUE(server.open.empty());
  EXPECT_EQ(run("INCLUDE NOPE.F"), "NOPE.F: No such file or directory\r\n");
  server.files["SELF.F"] = "INCLUDE SELF.F\n";
  // A file that includes itself is stopped by a limit on the depth, and the message is printed
  // once, not once for each level.
  EXPECT_EQ(run("INCLUDE SELF.F"), "INCLUDE nested too deeply in SELF.F line 1\r\n");
  EXPECT_TRUE(server.open.empty());
}

TEST_F(ForthTest, FileWordsWorkThroughHandles) {
  // CREATE-FILE leaves the handle with the error above it. "." prints the error 0, and the handle
  // waits on the stack until FD exists to take it.
  EXPECT_EQ(run("S\" OUT.TXT\" W/O CREATE-FILE . VARIABLE FD FD !"), "0 ");
  EXPECT_EQ(run("S\" first\" FD @ WRITE-LINE . S\" second\" FD @ WRITE-FILE . FD @ CLOSE-FILE ."),
            "0 0 0 ");
  // Only WRITE-LINE adds a newline, so "second" ends the file without one.
  EXPECT_EQ(server.files["OUT.TXT"], "first\nsecond");
  EXPECT_EQ(run("S\" OUT.TXT\" R/O OPEN-FILE . FD ! CREATE BUF 80 ALLOT"), "0 ");
  // From the top of the stack come the error 0, the flag -1 and the length 5; the newline is not
  // counted.
  EXPECT_EQ(run("BUF 80 FD @ READ-LINE . . . BUF 5 TYPE"), "0 -1 5 first");
  EXPECT_EQ(run("BUF 3 FD @ READ-FILE . . BUF 3 TYPE"), "0 3 sec");
  // READ-FILE took "sec", so the rest of the line is three characters long. The next read is at
  // the end of the file: no error, flag 0, length 0.
  EXPECT_EQ(run("BUF 80 FD @ READ-LINE . . . BUF 80 FD @ READ-LINE . . ."), "0 -1 3 0 0 0 ");
  // Closing a second time gives the error for a handle that is not open.
  EXPECT_EQ(run("FD @ FLUSH-FILE . FD @ CLOSE-FILE . FD @ CLOSE-FILE ."), "0 0 -1004 ");
  EXPECT_EQ(run("S\" OUT.TXT\" DELETE-FILE . S\" OUT.TXT\" DELETE-FILE DUP . .ERROR"),
            "0 2 No such file or directory");
  EXPECT_EQ(run("S\" A\" S\" B\" RENAME-FILE . R/W BIN ."), "0 5 ");
  EXPECT_EQ(server.calls.back(), "rename A B");
}

TEST_F(ForthTest, DirectoryCommandAndClockWords) {
  EXPECT_EQ(run("PWD"), "C:\\home\\ann");
  EXPECT_EQ(run("CD forth"), "");
  EXPECT_EQ(run("CD nowhere"), "nowhere: No such file or directory\r\n");
  EXPECT_EQ(run("DOS ls -l  *.f"), "");
  // DOS passes on the rest of the line as typed, with both blanks in the middle.
  EXPECT_EQ(server.calls.back(), "command [ls -l  *.f]");
  EXPECT_EQ(run("SHELL"), "the shell could not be run\r\n");
  // The year is on top of the stack and the seconds at the bottom.
  EXPECT_EQ(run("TIME&DATE . . . . . ."), "1993 3 7 13 5 9 ");
}

TEST_F(ForthTest, TerminalWordsBecomeRequests) {
  // AT-XY takes the column and then the row, while the request has the row first: 5 2 is logged as
  // "cursor 2 5". PAGE only sends a form feed as output and so is not in the log.
  EXPECT_EQ(run("5 2 AT-XY AT-XY? . . COLS . ROWS . 2 0 7 ATTRIBUTES NORMAL PAGE"),
            "3 12 80 25 \f");
  EXPECT_EQ(server.calls,
            (std::vector<std::string>{"cursor 2 5", "attributes 2 0 7", "attributes 0 -1 -1"}));
  server.keys = {'a', 0xE9};
  // 0xE9 comes back as 233, not as a negative number, and KEY? turns to 0 once the script is used
  // up.
  EXPECT_EQ(run("KEY? . KEY . KEY . KEY? ."), "-1 97 233 0 ");
}

TEST_F(ForthTest, GraphicsWordsBecomeRequests) {
  EXPECT_EQ(run("GRAPHICS MAX-X . MAX-Y . #COLOURS ."), "639 479 16 ");
  run("1 2 3 PLOT 10 20 30 40 5 LINE 3 WRITE-MODE TEXT");
  // The words take the colour last and the request has it first, so 1 2 3 PLOT is logged as "pixel
  // 3 2 1".
  EXPECT_EQ(server.calls, (std::vector<std::string>{"init", "pixel 3 2 1", "line 5 40 30 20 10",
                                                    "mode 3", "close"}));
  server.calls.clear();
  // A pixel run longer than one request is split, each piece starting where the last ended.
  run("CREATE ROW 4500 ALLOT ROW 4500 9 FILL 7 ROW 2000 + C! ROW 4500 100 50 PIXELS");
  // The columns go on from 100 to 2100 and 4100, and the lengths add up to 4500. The 7 stored at
  // ROW 2000 + comes first in the second piece, so the data moves on along with the column.
  EXPECT_EQ(server.calls, (std::vector<std::string>{"run 50 100 2000 9", "run 50 2100 2000 7",
                                                    "run 50 4100 500 9"}));
  server.calls.clear();
  // Byte 5 of the palette reply is 4 * 5 = 20.
  EXPECT_EQ(run("CREATE PAL 255 C, 0 C, 128 C, PAL 3 PALETTE! PAL 6 PALETTE@ PAL 5 + C@ ."), "20 ");
  EXPECT_EQ(server.calls, (std::vector<std::string>{"palette 255 0 128"}));
}

TEST_F(ForthTest, WordsWrapsAtTheScreenWidth) {
  server.cols = 40;
  std::string out = run("WORDS");
  size_t start = 0, lines = 0;
  // Looks at every line that ends in a line break. Lines must stay below 40, so the last column is
  // never filled.
  for (size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2, ++lines)
    EXPECT_LT(end - start, 40u);
  // Makes sure that the loop above had lines to look at.
  EXPECT_GT(lines, 10u);
  EXPECT_NE(out.find("INCLUDE "), std::string::npos);
  EXPECT_NE(out.find("DUP "), std::string::npos);
}

// A file that cannot be opened gives an empty string, not an error.
std::string demoFile(const std::string& path) {
  std::ifstream in(std::string(VORLIX_SOURCE_DIR) + "/demo/" + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(ForthTest, TheDemoProfileAndGraphicsDemoRun) {
  server.files["VORLIX.PRF"] = demoFile("VORLIX.PRF");
  server.files["GDEMO.F"] = demoFile("include/GDEMO.F");
  ASSERT_FALSE(server.files["GDEMO.F"].empty());
  EXPECT_EQ(run("INCLUDE VORLIX.PRF"),
            "\r\nVorlix board simulator: Forth is ready. WORDS lists the words, BYE leaves.\r\n"
            "INCLUDE GDEMO.F draws the graphics demo.\r\n");
  EXPECT_EQ(run("TODAY"), "1993 3 7 ");

  // The one key that ends the demo; it must have been taken by the end.
  server.keys = {' '};
  EXPECT_EQ(run("INCLUDE GDEMO.F"), "\r\nString art in 16 colours. Press a key to return to text.");
  EXPECT_TRUE(server.keys.empty());
  ASSERT_FALSE(server.calls.empty());
  EXPECT_EQ(server.calls.front(), "init");
  EXPECT_EQ(server.calls.back(), "close");
  size_t lines = 0, runs = 0;
  for (const std::string& c : server.calls) {
    lines += c.rfind("line ", 0) == 0;
    // The number of runs so far is also the row expected next, so only runs from row 0 downwards
    // without a break are counted, each 640 pixels wide.
    runs += c == "run " + std::to_string(runs) + " 0 640 0";
  }
  EXPECT_EQ(runs, 20u);                    // the colour bar, one run per row
  // 132 + 68 + 4 = 204 lines in all.
  EXPECT_EQ(lines, 4u * 33 + 4 * 17 + 4);  // corners, star and frame
  EXPECT_EQ(server.calls[1].rfind("palette 0 0 0 255 0 0 255 96 0 ", 0), 0u);  // black, red, orange
  EXPECT_TRUE(server.open.empty());
}

// Random soup of words, numbers and junk: whatever a user types, the interpreter answers
// and goes on (the sanitizer builds catch what would crash it).
TEST_F(ForthTest, NothingTypedCrashesIt) {
  // BYE and HALT are not in this list, so no line ends the interpreter before the last check.
  const std::vector<std::string> vocabulary = {
      "DUP",      "DROP",    "SWAP",       "ROT",         "PICK",      "+",         "-",
      "*",        "/",       "MOD",        "*/",          "@",         "!",         "C@",
      "C!",       "+!",      "HERE",       "ALLOT",       ",",         "C,",        "FILL",
      "MOVE",     "TYPE",    "EMIT",       ".",           "U.",        ".S",        ":",
      ";",        "IF",      "ELSE",       "THEN",        "BEGIN",     "UNTIL",     "WHILE",
      "REPEAT",   "DO",      "?DO",        "LOOP",        "+LOOP",     "I",         "J",
      "LEAVE",    "UNLOOP",  "EXIT",       "RECURSE",     ">R",        "R>",        "R@",
      "'",        "EXECUTE", "[",          "]",           "LITERAL",   "IMMEDIATE", "VARIABLE",
      "CONSTANT", "CREATE",  "S\"",        ".\"",         "(",         ")",         "\"",
      "\\",       "CHAR",    "[CHAR]",     "BASE",        "HEX",       "DECIMAL",   "PAD",
      "LSHIFT",   "INCLUDE", "INCLUDED",   "READ-LINE",   "OPEN-FILE", "PIXELS",    "PALETTE@",
      "PALETTE!", "GROW",    "INIT-MEM",   "TP0",         "0",         "1",         "-1",
      "3",        "100",     "2147483647", "-2147483648", "$FFFF",     "W",         "X",
      "FOO",      "'A'",     "%"};
  // The fixed seed gives the same lines on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // All lines go to one interpreter, so definitions, a changed BASE and altered memory pile up and
  // later lines meet odd states.
  for (int line = 0; line < 3000; ++line) {
    std::string text;
    int n = static_cast<int>(random() % 12);
    for (int i = 0; i < n; ++i) {
      text += vocabulary[random() % vocabulary.size()];
      text += ' ';
    }
    // Keep sizes small enough that loops and SPACES end quickly.
    forth.evaluate(text);
    // Only keeps the collected output from growing; its text is not checked here.
    if (server.out.size() > 100000) server.out.clear();
  }
  // Any word may have been redefined by now, but an unknown one is still answered.
  EXPECT_EQ(run("FROB"), "FROB ?\r\n");
}

}  // namespace
}  // namespace vxboard
