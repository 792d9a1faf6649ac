/*
 * Interprets and compiles Forth text from the keyboard or from files, with all input and output
 * going through a Services host. run() reads a line, evaluate() makes it the current source, and
 * interpret() takes it name by name, either executing a word or appending an instruction to the
 * open definition. runColon() steps through such compiled code. The primitives are lambdas over
 * the same Forth object, so they share its parser position, stacks, data space and compile state.
 * Errors travel as ForthError up to evaluate(), which resets the stacks and the compile state but
 * keeps the dictionary.
 */
#include "forth.h"

#include <algorithm>
#include <cstring>

namespace vxboard {

namespace {
// The stack limits and the call depth turn a runaway program into a ForthError instead of letting
// the vectors and the native stack grow without end.
constexpr size_t kStackMax = 1024;
constexpr size_t kReturnStackMax = 256;
constexpr int kCallDepthMax = 512;
constexpr size_t kTypedLineMax = 256;
constexpr int kIncludeDepthMax = 8;
constexpr size_t kSourceLineMax = 4096;
constexpr int32_t kReadPiece = 256;  // characters asked for per read line request
constexpr int32_t kMaxPixelRun = 2000;
constexpr int32_t kMaxText = 127;  // longest reply text asked for

// Data space layout: two transient buffers for interpreted S" strings, PAD, then the
// dictionary's data from kDictionaryStart up to the end of memory.
constexpr int32_t kTransientBuffers = 64;
constexpr int32_t kTransientSize = 256;
// Comes to 64 + 2 * 256 = 576, which leaves PAD 448 bytes before the dictionary starts at 1024.
constexpr int32_t kPad = kTransientBuffers + 2 * kTransientSize;
constexpr int32_t kDictionaryStart = 1024;
constexpr int32_t kInitialMemory = 64 * 1024;
constexpr int32_t kMemoryLimit = 16 * 1024 * 1024;
constexpr uint32_t kTransputerMemoryBase = 0x80000000u;

// All bits set, so the bitwise words also work on flags: INVERT turns -1 into 0, and AND with any
// value gives that value back.
constexpr int32_t kTrue = -1;

// Cell sums, differences and products are done on unsigned values and brought back here, because
// signed overflow is undefined in C++ while unsigned arithmetic wraps: 2147483647 plus 1 becomes
// -2147483648.
int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }
int32_t flag(bool b) { return b ? kTrue : 0; }

// Folds only the letters a to z, independent of the locale, so dup finds DUP while bytes above 127
// must match exactly.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Division truncated toward zero, the way the transputer divides; the one quotient that
// does not fit (the smallest number by -1) wraps.
void divide(int32_t n, int32_t d, int32_t& quotient, int32_t& remainder) {
  if (d == 0) throw ForthError("division by zero");
  // Taken apart from the plain division because the smallest number divided by -1 overflows in
  // C++, for the remainder as well as the quotient.
  if (d == -1) {
    quotient = wrap(0u - u(n));
    remainder = 0;
    return;
  }
  // C++ rounds toward zero, so -7 by 2 gives quotient -3 and remainder -1; the remainder takes the
  // sign of n.
  quotient = n / d;
  remainder = n % d;
}
}  // namespace

// BASE and TP0 are ordinary cells at 1024 and 1028, each reached through a constant that holds its
// address, so a program reads and sets them with @ and !. TP0 starts as 0 from the zeroed memory.
Forth::Forth(Services& host) : host_(host), memory_(kInitialMemory, 0), dp_(kDictionaryStart) {
  definePrimitives();
  baseAddress_ = dp_;
  defineConstant("BASE", dp_);
  allot(4);
  store(baseAddress_, 10);
  tp0Address_ = dp_;
  defineConstant("TP0", dp_);
  allot(4);
}

// ---------------------------------------------------------------------------------------
// The outer loop

void Forth::run() {
  while (!finished_) {
    // acceptLine() does not echo the Enter key, so output follows the typed text on the same row,
    // set off by the space below.
    std::string line = acceptLine();
    emit(' ');
    // After an error evaluate() has already ended the row, so neither ok nor a second line end is
    // wanted. While a definition is still open, ok is held back to show that more is expected.
    if (evaluate(line) && !finished_) {
      if (!compiling_) type(" ok");
      cr();
    }
  }
}

// The line is copied because source_ must outlive the caller's view while words move pos_ along
// it. A ForthError drops the rest of the line and gives false; BYE and HALT arrive as ByeRequested
// and count as success, so a caller has to look at finished_ as well.
bool Forth::evaluate(std::string_view line) {
  source_ = std::string(line);
  pos_ = 0;
  try {
    interpret();
    return true;
  } catch (const ForthError& e) {
    type(e.what());
    cr();
    abort();
    return false;
  } catch (const ByeRequested&) {
    return true;
  }
}

std::string Forth::acceptLine() {
  std::string line;
  for (;;) {
    int key = host_.readKey() & 0xFF;
    if (key == 13 || key == 10) return line;
    if (key == 8 || key == 127) {
      // The backspace is echoed only when a character was really removed, so the cursor cannot
      // walk back past the start of the line.
      if (!line.empty()) {
        line.pop_back();
        emit(8);
      }
      continue;
    }
    if (key ==
        0) {  // an extended key: its scan code follows, and the line editor has no use for it
      host_.readKey();
      continue;
    }
    // A tab is stored and echoed as one space, which keeps one column for each stored character;
    // the single backspace sent above relies on that.
    if (key == 9) key = ' ';
    if (key < 32) continue;
    // A full line answers with the bell and drops the key, but can still be shortened or entered.
    if (line.size() >= kTypedLineMax) {
      emit(7);
      continue;
    }
    line.push_back(static_cast<char>(key));
    emit(static_cast<uint8_t>(key));
  }
}

// The dictionary is searched before a name is tried as a number, so a word named like a number
// wins. compiling_ is looked at afresh for each name because words such as [ and ] and : switch it
// in the middle of a line.
void Forth::interpret() {
  for (;;) {
    std::string name = parseName();
    if (name.empty()) return;
    int32_t xt = find(name);
    if (xt >= 0) {
      // This reference must not be used after execute(), which may add words and so move the
      // elements of words_.
      const Word& w = words_[static_cast<size_t>(xt)];
      if (compiling_ && !w.immediate) {
        compile(Op::kCall, xt);
      } else {
        if (!compiling_ && w.compileOnly) throw ForthError(name + " compile only");
        execute(xt);
      }
      continue;
    }
    int32_t value;
    if (!parseNumber(name, value)) throw ForthError(name + " ?");
    if (compiling_)
      compile(Op::kLit, value);
    else
      push(value);
  }
}

// Brings the interpreter back to an empty, interpreting state. Allotted data space, BASE and
// finished words stay as they are; includeDepth_ needs no reset because include() restores it
// while the error passes through.
void Forth::abort() {
  stack_.clear();
  rstack_.clear();
  control_.clear();
  leaves_.clear();
  compiling_ = false;
  pending_ = -1;  // an unfinished definition stays hidden
  // runColon() counts down only when a word ends normally, so the calls that an exception cut
  // short are cleared here.
  callDepth_ = 0;
}

// ---------------------------------------------------------------------------------------
// The dictionary and execution

void Forth::def(std::string name, Primitive p, bool immediate, bool compileOnly) {
  Word w;
  w.name = std::move(name);
  w.primitive = p;
  w.immediate = immediate;
  w.compileOnly = compileOnly;
  words_.push_back(std::move(w));
  // last_ names the newest usable word, the one IMMEDIATE marks.
  last_ = static_cast<int32_t>(words_.size() - 1);
}

// Also serves VARIABLE and CREATE, whose words are constants that hold a data space address.
int32_t Forth::defineConstant(std::string name, int32_t value) {
  Word w;
  w.name = std::move(name);
  w.kind = Word::kConstant;
  w.value = value;
  words_.push_back(std::move(w));
  last_ = static_cast<int32_t>(words_.size() - 1);
  return last_;
}

// Searches from the newest word back, so a redefinition hides the older word, while code compiled
// earlier keeps calling the old one by its index. Hidden words are passed over, which lets a
// definition use an earlier word of its own name. Gives -1 when nothing matches.
int32_t Forth::find(std::string_view name) const {
  for (size_t i = words_.size(); i-- > 0;)
    if (!words_[i].hidden && sameName(words_[i].name, name)) return static_cast<int32_t>(i);
  return -1;
}

void Forth::execute(int32_t xt) {
  // EXECUTE hands over whatever number is on the stack, so the index is tested before use.
  if (xt < 0 || static_cast<size_t>(xt) >= words_.size())
    throw ForthError("invalid execution token");
  Word& w = words_[static_cast<size_t>(xt)];
  switch (w.kind) {
    case Word::kPrimitive:
      w.primitive(*this);
      break;
    case Word::kConstant:
      push(w.value);
      break;
    case Word::kColon:
      runColon(xt);
      break;
  }
}

// Counts every active colon word, including those started through EXECUTE, which nest runColon()
// on the C++ stack and need this bound.
void Forth::enterCall() {
  if (++callDepth_ > kCallDepthMax) throw ForthError("return stack overflow");
}

// Calls between colon words push a Frame here instead of recursing. The positions to return to
// live in frames, apart from rstack_, which holds only loop values and what >R puts there; a value
// left on rstack_ therefore cannot send control to a wrong place.
void Forth::runColon(int32_t xt) {
  struct Frame {
    int32_t word;
    size_t ip;
  };
  std::vector<Frame> frames{{xt, 0}};
  enterCall();
  while (!frames.empty()) {
    Frame& f = frames.back();
    // Looked up again for each instruction, since a primitive such as VARIABLE or INCLUDE may grow
    // words_ and leave earlier references dangling.
    const auto& code = words_[static_cast<size_t>(f.word)].code;
    // A definition has no closing instruction: running off the end is the return, and EXIT gets
    // there by setting ip to the size.
    if (f.ip >= code.size()) {
      frames.pop_back();
      --callDepth_;
      continue;
    }
    // ip moves on before the instruction runs, so a called word comes back to the next one and a
    // branch simply overwrites it.
    const Instr in = code[f.ip++];
    switch (in.op) {
      case Op::kCall:
        if (words_[static_cast<size_t>(in.a)].kind == Word::kColon) {
          enterCall();
          frames.push_back({in.a, 0});  // f is not used after this
        } else {
          execute(in.a);
        }
        break;
      case Op::kLit:
        push(in.a);
        break;
      case Op::kBranch:
        f.ip = static_cast<size_t>(in.a);
        break;
      case Op::kBranch0:
        if (pop() == 0) f.ip = static_cast<size_t>(in.a);
        break;
      case Op::kDo:
      case Op::kQueryDo: {
        need(2);
        int32_t index = pop();
        int32_t limit = pop();
        // `0 0 ?DO` jumps behind the loop with nothing put on the return stack. Plain DO with
        // equal values enters the body, and a step of 1 then has to go round all 2^32 values
        // before the loop ends.
        if (in.op == Op::kQueryDo && index == limit) {
          f.ip = static_cast<size_t>(in.a);
          break;
        }
        rpush(limit);
        rpush(index);
        break;
      }
      case Op::kLoop:
      case Op::kPlusLoop: {
        if (rstack_.size() < 2) throw ForthError("return stack underflow");
        int32_t step = in.op == Op::kLoop ? 1 : pop();
        int32_t& index = rstack_.back();
        int32_t limit = rstack_[rstack_.size() - 2];
        // The loop ends when the index crosses the boundary between limit - 1 and limit.
        int32_t before = wrap(u(index) - u(limit));
        int32_t after = wrap(u(before) + u(step));
        index = wrap(u(index) + u(step));
        // Limit 10, index 9, step 1: before is -1 and after is 0, so the sign changes and the loop
        // ends. Limit 0, index 0, step -1: 0 becomes -1, which also ends it, so a loop counting
        // down still runs for the limit itself. The second test sorts out the sign change from
        // 2147483647 to -2147483648 with a positive step, which is a wrap far from the boundary
        // and not a crossing.
        if ((before ^ after) < 0 && (before ^ step) < 0) {
          rstack_.resize(rstack_.size() - 2);
        } else {
          f.ip = static_cast<size_t>(in.a);
        }
        break;
      }
      case Op::kLeave:
        // The jump lands behind the loop instruction, which would otherwise have removed limit and
        // index, so they are dropped here.
        if (rstack_.size() < 2) throw ForthError("return stack underflow");
        rstack_.resize(rstack_.size() - 2);
        f.ip = static_cast<size_t>(in.a);
        break;
      case Op::kExit:
        f.ip = code.size();
        break;
      case Op::kString:
        push(in.a);
        push(in.b);
        break;
      case Op::kPrint:
        type(memoryString(in.a, in.b));
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Parsing

std::string Forth::parseName() {
  while (pos_ < source_.size() && static_cast<unsigned char>(source_[pos_]) <= ' ') ++pos_;
  size_t start = pos_;
  while (pos_ < source_.size() && static_cast<unsigned char>(source_[pos_]) > ' ') ++pos_;
  std::string name = source_.substr(start, pos_ - start);
  // Exactly one delimiter is skipped, so text that a string word reads next starts right behind
  // one blank, and any further blanks belong to the text.
  if (pos_ < source_.size()) ++pos_;  // the delimiter
  return name;
}

// A missing delimiter is no error: the rest of the line is taken, so a comment or string ends with
// its line at the latest.
std::string Forth::parseUntil(char delimiter) {
  size_t end = source_.find(delimiter, pos_);
  if (end == std::string::npos) end = source_.size();
  std::string text = source_.substr(pos_, end - pos_);
  // Without the limit pos_ would end up one past the size when no delimiter was found, and the
  // next substr() from there would throw.
  pos_ = std::min(end + 1, source_.size());
  return text;
}

// The name given back is never empty, which CHAR and [CHAR] rely on when they take its first
// character.
std::string Forth::requireName() {
  std::string name = parseName();
  if (name.empty()) throw ForthError("name expected");
  return name;
}

// BASE is plain memory that a program can set to anything. Values outside 2 to 36 count as 10,
// which keeps printNumber() from dividing by zero or looping forever and keeps the digits within 0
// to 9 and A to Z.
int32_t Forth::base() const {
  int32_t b = fetch(baseAddress_);
  return b >= 2 && b <= 36 ? b : 10;
}

// A quoted character comes first, so 'A' gives 65. A radix prefix stands before the sign: $-1F is
// -31, while -$1F is refused because $ is not a digit. value is set only when the result is true.
bool Forth::parseNumber(std::string_view text, int32_t& value) const {
  if (text.size() == 3 && text[0] == '\'' && text[2] == '\'') {
    value = static_cast<unsigned char>(text[1]);
    return true;
  }
  uint32_t radix = static_cast<uint32_t>(base());
  if (!text.empty()) {
    switch (text[0]) {
      case '$':
        radix = 16;
        text.remove_prefix(1);
        break;
      case '#':
        radix = 10;
        text.remove_prefix(1);
        break;
      case '%':
        radix = 2;
        text.remove_prefix(1);
        break;
      default:
        break;
    }
  }
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  // A prefix or a minus sign alone is not a number.
  if (text.empty()) return false;
  uint32_t n = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'Z')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'z')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else
      return false;
    if (digit >= radix) return false;
    // In hexadecimal FFFFFFFF therefore gives -1, the same cell as decimal 4294967295.
    n = n * radix + digit;  // wraps, as a 32-bit Forth does
  }
  value = wrap(negative ? 0u - n : n);
  return true;
}

// ---------------------------------------------------------------------------------------
// Stacks

void Forth::push(int32_t v) {
  if (stack_.size() >= kStackMax) throw ForthError("stack overflow");
  stack_.push_back(v);
}

int32_t Forth::pop() {
  if (stack_.empty()) throw ForthError("stack underflow");
  int32_t v = stack_.back();
  stack_.pop_back();
  return v;
}

// Words that take several cells call this first, so they fail before changing the stack.
void Forth::need(size_t n) const {
  if (stack_.size() < n) throw ForthError("stack underflow");
}

// Depth 0 is the top. The reference lets a word change a cell in place, but a later push may move
// the vector, so it must not be kept across one.
int32_t& Forth::peek(size_t depth) {
  need(depth + 1);
  return stack_[stack_.size() - 1 - depth];
}

void Forth::rpush(int32_t v) {
  if (rstack_.size() >= kReturnStackMax) throw ForthError("return stack overflow");
  rstack_.push_back(v);
}

int32_t Forth::rpop() {
  if (rstack_.empty()) throw ForthError("return stack underflow");
  int32_t v = rstack_.back();
  rstack_.pop_back();
  return v;
}

// ---------------------------------------------------------------------------------------
// Compiling

Forth::Word& Forth::pending() {
  // compile() and patch() both go through here, so code can be added only to the open definition
  // and only while compiling. The reference goes stale as soon as another word is added.
  if (!compiling_ || pending_ < 0) throw ForthError("compile only");
  return words_[static_cast<size_t>(pending_)];
}

// Gives the index of the new instruction, which the control words keep so that patch() can fill in
// its target later; -1 stands there until then.
int32_t Forth::compile(Op op, int32_t a, int32_t b) {
  auto& code = pending().code;
  code.push_back({op, a, b});
  return static_cast<int32_t>(code.size() - 1);
}

// Targets are absolute indexes within the same word's code.
void Forth::patch(int32_t pos, int32_t target) {
  auto& code = pending().code;
  if (pos < 0 || static_cast<size_t>(pos) >= code.size()) throw ForthError("unstructured");
  code[static_cast<size_t>(pos)].a = target;
}

// The loop jumps back to the instruction after DO, and the recorded LEAVE jumps, with the skip of
// a ?DO, all go to the one after the loop. DO and ?DO push to control_ and leaves_ together, so
// when popControl() accepts the entry, leaves_ has a matching list.
void Forth::endLoop(Op op) {
  ControlEntry e = popControl(Ctl::kDo);
  compile(op, e.pos);
  for (int32_t at : leaves_.back()) patch(at, codeEnd());
  leaves_.pop_back();
}

// Takes address, length and access from the stack, access on top, and leaves the handle below the
// error code.
void Forth::openWord(bool create) {
  int32_t access = pop(), n = pop(), a = pop();
  std::string name = memoryString(a, n);
  OpenReply r = create ? host_.createFile(name, access) : host_.openFile(name, access);
  push(r.handle), push(r.error);
}

// The kind must match the newest open structure, which catches crossed ones such as IF closed by
// LOOP.
Forth::ControlEntry Forth::popControl(Ctl kind) {
  if (control_.empty() || control_.back().kind != kind) throw ForthError("unstructured");
  ControlEntry e = control_.back();
  control_.pop_back();
  return e;
}

// ---------------------------------------------------------------------------------------
// Data space

void Forth::check(int64_t address, int64_t n) const {
  // Added in 64 bits, so a large address plus a length cannot wrap into range. With 65536 bytes a
  // cell at 65532 passes and one at 65533 does not; a length of 0 is allowed even at the very end.
  if (n < 0 || address < 0 || address + n > static_cast<int64_t>(memory_.size()))
    throw ForthError("invalid address");
}

// Cells are kept least significant byte first on whatever host this runs, and need no alignment;
// 258 is held as the bytes 2, 1, 0, 0.
int32_t Forth::fetch(int32_t address) const {
  check(address, 4);
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k)
    v |= static_cast<uint32_t>(memory_[static_cast<size_t>(address) + k]) << (8 * k);
  return wrap(v);
}

void Forth::store(int32_t address, int32_t value) {
  check(address, 4);
  for (int k = 0; k < 4; ++k)
    memory_[static_cast<size_t>(address) + k] = static_cast<uint8_t>(u(value) >> (8 * k));
}

uint8_t Forth::fetchByte(int32_t address) const {
  check(address, 1);
  return memory_[static_cast<size_t>(address)];
}

void Forth::storeByte(int32_t address, uint8_t value) {
  check(address, 1);
  memory_[static_cast<size_t>(address)] = value;
}

// A negative n gives space back, but not below kDictionaryStart, where the string buffers and PAD
// lie. Data space does not grow by itself; that takes GROW or INIT-MEM.
void Forth::allot(int32_t n) {
  int64_t to = static_cast<int64_t>(dp_) + n;
  if (to > static_cast<int64_t>(memory_.size())) throw ForthError("dictionary full");
  if (to < kDictionaryStart) throw ForthError("invalid address");
  dp_ = static_cast<int32_t>(to);
}

std::string Forth::memoryString(int32_t address, int32_t n) const {
  check(address, n);
  return {reinterpret_cast<const char*>(memory_.data()) + address, static_cast<size_t>(n)};
}

std::vector<uint8_t> Forth::memoryBytes(int32_t address, int32_t n) const {
  check(address, n);
  return {memory_.begin() + address, memory_.begin() + address + n};
}

// Keeps the text for good, for strings inside definitions, and so moves HERE on by its length.
int32_t Forth::storeString(std::string_view text) {
  int32_t at = dp_;
  allot(static_cast<int32_t>(text.size()));
  std::memcpy(memory_.data() + at, text.data(), text.size());
  return at;
}

int32_t Forth::transientString(std::string_view text) {
  // A line from a file can be longer than a buffer, so texts of 256 characters or more are
  // refused.
  if (text.size() >= static_cast<size_t>(kTransientSize)) throw ForthError("string too long");
  int32_t at = kTransientBuffers + nextTransient_ * kTransientSize;
  // The two buffers at 64 and 320 take turns, so two interpreted strings can be in use at once, as
  // RENAME-FILE needs; a third overwrites the first.
  nextTransient_ ^= 1;
  std::memcpy(memory_.data() + at, text.data(), text.size());
  return at;
}

// ---------------------------------------------------------------------------------------
// Output

void Forth::emit(uint8_t b) {
  host_.emit(b);
  // column_ follows the cursor so that words() knows where to break a row; other bytes count as
  // one column each.
  if (b == 13 || b == 10)
    column_ = 0;
  else if (b == 8)
    column_ = std::max(0, column_ - 1);
  else
    ++column_;
}

void Forth::type(std::string_view text) {
  for (char c : text) emit(static_cast<uint8_t>(c));
}

void Forth::cr() {
  emit(13);
  emit(10);
}

// The magnitude is taken as unsigned, so -2147483648 becomes 2147483648 and prints correctly.
// Digits come out lowest first and are put in front; the loop runs at least once so that 0 prints
// as 0. With isSigned false, -1 shows as 4294967295 in decimal.
void Forth::printNumber(int32_t v, bool isSigned) {
  bool negative = isSigned && v < 0;
  uint32_t n = negative ? 0u - u(v) : u(v);
  auto radix = static_cast<uint32_t>(base());
  std::string digits;
  do {
    uint32_t d = n % radix;
    digits.insert(digits.begin(), static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
    n /= radix;
  } while (n != 0);
  if (negative) digits.insert(digits.begin(), '-');
  type(digits);
  emit(' ');
}

void Forth::words() {
  int32_t width = host_.columns();
  if (width <= 0) width = 80;
  for (size_t i = words_.size(); i-- > 0;) {
    const Word& w = words_[i];
    if (w.hidden) continue;
    // Breaks before a name that would not fit with its space: at column 74 of 80, five characters
    // make 74 + 5 + 1 = 80 and go to the next row. The test for column 0 avoids an empty row
    // before a name wider than the screen.
    if (column_ > 0 && column_ + static_cast<int>(w.name.size()) + 1 >= width) cr();
    type(w.name);
    emit(' ');
  }
}

// ---------------------------------------------------------------------------------------
// Services

std::string Forth::errorMessage(int32_t code) {
  TextReply r = host_.errorText(code, kMaxText);
  if (r.error == 0 && !r.text.empty()) return r.text;
  return "error " + std::to_string(code);
}

// Joins pieces of 256 characters into one line and gives false at the end of the file. The length
// limit is tested only after a full piece, so the longest line that passes is 16 full pieces and
// 255 more, 4351 characters.
bool Forth::readSourceLine(int32_t handle, std::string& line) {
  line.clear();
  for (;;) {
    LineReply r = host_.readLine(handle, kReadPiece);
    if (r.error != 0) throw ForthError("read error: " + errorMessage(r.error));
    if (r.flag == 0) return !line.empty();  // end of file, after a last line without its end
    line += r.line;
    if (static_cast<int32_t>(r.line.size()) < kReadPiece) return true;
    // A piece as long as asked for: the line may go on in the next piece.
    if (line.size() > kSourceLineMax) throw ForthError("line too long");
  }
}

// Runs the file through the same interpret() by swapping source_ and pos_, then puts them back so
// that the rest of the including line goes on. compiling_ is left alone between lines, so a
// definition may span several of them.
void Forth::include(const std::string& name) {
  if (includeDepth_ >= kIncludeDepthMax) throw ForthError("INCLUDE nested too deeply");
  OpenReply f = host_.openFile(name, 0);  // read only, text
  if (f.error != 0) throw ForthError(name + ": " + errorMessage(f.error));

  std::string savedSource = std::move(source_);
  size_t savedPos = pos_;
  ++includeDepth_;
  int lineNumber = 0;
  try {
    std::string line;
    while (readSourceLine(f.handle, line)) {
      ++lineNumber;
      source_ = line;
      pos_ = 0;
      interpret();
    }
  } catch (const ForthError& e) {
    // The same clean-up as after a normal end, done before the error travels on. An error from
    // closing is ignored here in favour of the first one.
    --includeDepth_;
    source_ = std::move(savedSource);
    pos_ = savedPos;
    host_.closeFile(f.handle);
    // Only the innermost file adds its name and line; the files that include it pass the message
    // on unchanged.
    if (e.located) throw;
    throw ForthError(std::string(e.what()) + " in " + name + " line " + std::to_string(lineNumber),
                     true);
  }
  --includeDepth_;
  source_ = std::move(savedSource);
  pos_ = savedPos;
  int32_t error = host_.closeFile(f.handle);
  if (error != 0) throw ForthError(name + ": " + errorMessage(error));
}

// finished_ is set before the throw, because the exception unwinds through running words and
// includes to evaluate(), and run() then sees the flag and ends its loop.
void Forth::stop(uint8_t code) {
  host_.stop(code);
  finished_ = true;
  throw ByeRequested{};
}

// ---------------------------------------------------------------------------------------
// The words

void Forth::definePrimitives() {
  // Stack.
  def("DUP", [](Forth& f) { f.push(f.peek(0)); });
  def("?DUP", [](Forth& f) {
    if (f.peek(0) != 0) f.push(f.peek(0));
  });
  def("DROP", [](Forth& f) { f.pop(); });
  def("SWAP", [](Forth& f) { std::swap(f.peek(0), f.peek(1)); });
  def("OVER", [](Forth& f) { f.push(f.peek(1)); });
  def("ROT", [](Forth& f) {
    // The declarators of one declaration are evaluated from left to right, so the pops come in the
    // written order and c is the old top. a b c becomes b c a.
    int32_t c = f.pop(), b = f.pop(), a = f.pop();
    f.push(b), f.push(c), f.push(a);
  });
  def("-ROT", [](Forth& f) {
    int32_t c = f.pop(), b = f.pop(), a = f.pop();
    f.push(c), f.push(a), f.push(b);
  });
  def("NIP", [](Forth& f) {
    int32_t b = f.pop();
    f.peek(0) = b;
  });
  def("TUCK", [](Forth& f) {
    int32_t b = f.pop(), a = f.pop();
    f.push(b), f.push(a), f.push(b);
  });
  def("PICK", [](Forth& f) {
    int32_t n = f.pop();
    // Has to be stopped here: -1 as a size_t plus one wraps to 0, and need(0) would let it
    // through.
    if (n < 0) throw ForthError("stack underflow");
    f.push(f.peek(static_cast<size_t>(n)));
  });
  def("2DUP", [](Forth& f) {
    f.need(2);
    // With a b on the stack peek(1) is a; once that is pushed, the same peek(1) is b. 2OVER uses
    // the same trick one pair deeper.
    f.push(f.peek(1)), f.push(f.peek(1));
  });
  def("2DROP", [](Forth& f) { f.need(2), f.pop(), f.pop(); });
  def("2SWAP", [](Forth& f) {
    std::swap(f.peek(0), f.peek(2));
    std::swap(f.peek(1), f.peek(3));
  });
  def("2OVER", [](Forth& f) {
    f.need(4);
    f.push(f.peek(3)), f.push(f.peek(3));
  });
  def("DEPTH", [](Forth& f) { f.push(static_cast<int32_t>(f.stack_.size())); });
  // The two flags after a lambda are immediate and compileOnly. False and true make a word that is
  // compiled as usual but refused at the prompt; true and true make one that runs while a
  // definition is being compiled.
  def(
      ">R", [](Forth& f) { f.rpush(f.pop()); }, false, true);
  def(
      "R>", [](Forth& f) { f.push(f.rpop()); }, false, true);
  def(
      "R@",
      [](Forth& f) {
        int32_t v = f.rpop();
        f.rpush(v), f.push(v);
      },
      false, true);

  // Arithmetic and logic, on 32-bit cells that wrap.
  def("+", [](Forth& f) {
    int32_t b = f.pop();
    f.peek(0) = wrap(u(f.peek(0)) + u(b));
  });
  def("-", [](Forth& f) {
    int32_t b = f.pop();
    f.peek(0) = wrap(u(f.peek(0)) - u(b));
  });
  def("*", [](Forth& f) {
    int32_t b = f.pop();
    f.peek(0) = wrap(u(f.peek(0)) * u(b));
  });
  def("/", [](Forth& f) {
    int32_t d = f.pop(), q, r;
    divide(f.pop(), d, q, r);
    f.push(q);
  });
  def("MOD", [](Forth& f) {
    int32_t d = f.pop(), q, r;
    divide(f.pop(), d, q, r);
    f.push(r);
  });
  def("/MOD", [](Forth& f) {
    int32_t d = f.pop(), q, r;
    divide(f.pop(), d, q, r);
    f.push(r), f.push(q);
  });
  def("*/", [](Forth& f) {
    int32_t d = f.pop(), b = f.pop(), a = f.pop();
    if (d == 0) throw ForthError("division by zero");
    f.push(static_cast<int32_t>(static_cast<int64_t>(a) * b / d));
  });
  def("NEGATE", [](Forth& f) { f.peek(0) = wrap(0u - u(f.peek(0))); });
  def("ABS", [](Forth& f) {
    if (f.peek(0) < 0) f.peek(0) = wrap(0u - u(f.peek(0)));
  });
  def("MIN", [](Forth& f) {
    int32_t b = f.pop();
    f.peek(0) = std::min(f.peek(0), b);
  });
  def("MAX", [](Forth& f) {
    int32_t b = f.pop();
    f.peek(0) = std::max(f.peek(0), b);
  });
  def("1+", [](Forth& f) { f.peek(0) = wrap(u(f.peek(0)) + 1); });
  def("1-", [](Forth& f) { f.peek(0) = wrap(u(f.peek(0)) - 1); });
  def("2*", [](Forth& f) { f.peek(0) = wrap(u(f.peek(0)) << 1); });
  // Rounds down, unlike the division words: -7 2/ gives -4, while -7 2 / gives -3.
  def("2/", [](Forth& f) { f.peek(0) = f.peek(0) >> 1; });
  def("AND", [](Forth& f) {
    int32_t b = f.pop();
    f.peek(0) &= b;
  });
  def("OR", [](Forth& f) {
    int32_t b = f.pop();
    f.peek(0) |= b;
  });
  def("XOR", [](Forth& f) {
    int32_t b = f.pop();
    f.peek(0) ^= b;
  });
  def("INVERT", [](Forth& f) { f.peek(0) = ~f.peek(0); });
  def("LSHIFT", [](Forth& f) {
    int32_t n = f.pop();
    // A C++ shift by 32 or more is undefined, so such counts give 0; a negative count is a large
    // unsigned number and falls under the same rule. RSHIFT fills with zeros, not with the sign.
    f.peek(0) = u(n) >= 32 ? 0 : wrap(u(f.peek(0)) << n);
  });
  def("RSHIFT", [](Forth& f) {
    int32_t n = f.pop();
    f.peek(0) = u(n) >= 32 ? 0 : wrap(u(f.peek(0)) >> n);
  });
  def("=", [](Forth& f) {
    int32_t b = f.pop();
    f.peek(0) = flag(f.peek(0) == b);
  });
  def("<>", [](Forth& f) {
    int32_t b = f.pop();
    f.peek(0) = flag(f.peek(0) != b);
  });
  def("<", [](Forth& f) {
    int32_t b = f.pop();
    f.peek(0) = flag(f.peek(0) < b);
  });
  def(">", [](Forth& f) {
    int32_t b = f.pop();
    f.peek(0) = flag(f.peek(0) > b);
  });
  // Compares as unsigned, so -1 is the largest value.
  def("U<", [](Forth& f) {
    int32_t b = f.pop();
    f.peek(0) = flag(u(f.peek(0)) < u(b));
  });
  def("0=", [](Forth& f) { f.peek(0) = flag(f.peek(0) == 0); });
  def("0<", [](Forth& f) { f.peek(0) = flag(f.peek(0) < 0); });
  def("0>", [](Forth& f) { f.peek(0) = flag(f.peek(0) > 0); });
  defineConstant("TRUE", kTrue);
  defineConstant("FALSE", 0);
  defineConstant("BL", ' ');

  // Memory.
  def("@", [](Forth& f) { f.peek(0) = f.fetch(f.peek(0)); });
  def("!", [](Forth& f) {
    int32_t a = f.pop(), v = f.pop();
    f.store(a, v);
  });
  def("C@", [](Forth& f) { f.peek(0) = f.fetchByte(f.peek(0)); });
  def("C!", [](Forth& f) {
    int32_t a = f.pop(), v = f.pop();
    f.storeByte(a, static_cast<uint8_t>(v));
  });
  def("+!", [](Forth& f) {
    int32_t a = f.pop(), v = f.pop();
    f.store(a, wrap(u(f.fetch(a)) + u(v)));
  });
  def("?", [](Forth& f) { f.printNumber(f.fetch(f.pop()), true); });
  def("HERE", [](Forth& f) { f.push(f.dp_); });
  def("ALLOT", [](Forth& f) { f.allot(f.pop()); });
  def(",", [](Forth& f) {
    int32_t v = f.pop(), at = f.dp_;
    // Space is claimed first, so a full dictionary throws before anything is written.
    f.allot(4);
    f.store(at, v);
  });
  def("C,", [](Forth& f) {
    int32_t v = f.pop(), at = f.dp_;
    f.allot(1);
    f.storeByte(at, static_cast<uint8_t>(v));
  });
  def("CELLS", [](Forth& f) { f.peek(0) = wrap(u(f.peek(0)) * 4); });
  def("CELL+", [](Forth& f) { f.peek(0) = wrap(u(f.peek(0)) + 4); });
  // A character takes one address unit, so there is nothing to scale.
  def("CHARS", [](Forth&) {});
  def("FILL", [](Forth& f) {
    int32_t c = f.pop(), n = f.pop(), a = f.pop();
    if (n <= 0) return;
    f.check(a, n);
    std::memset(f.memory_.data() + a, c & 0xFF, static_cast<size_t>(n));
  });
  def("MOVE", [](Forth& f) {
    int32_t n = f.pop(), to = f.pop(), from = f.pop();
    if (n <= 0) return;
    // Both ranges are tested before a byte moves. The ranges may overlap, which memmove allows.
    f.check(from, n), f.check(to, n);
    std::memmove(f.memory_.data() + to, f.memory_.data() + from, static_cast<size_t>(n));
  });
  defineConstant("PAD", kPad);
  def("UNUSED", [](Forth& f) { f.push(static_cast<int32_t>(f.memory_.size()) - f.dp_); });
  def("HEX", [](Forth& f) { f.store(f.baseAddress_, 16); });
  def("DECIMAL", [](Forth& f) { f.store(f.baseAddress_, 10); });

  // The memory size and dictionary growth that the start-up commands set.
  def("INIT-MEM", [](Forth& f) {
    // TP0 holds an end address in the transputer's address space, and its distance from the base
    // is the size: 0x80100000 gives 1 MiB. An address below the base gives a negative size, which
    // the next test refuses.
    int64_t size = static_cast<int64_t>(u(f.fetch(f.tp0Address_))) - kTransputerMemoryBase;
    // This can also shrink the memory, so the new size must cover everything allotted plus 1 KiB.
    if (size < f.dp_ + 1024) throw ForthError("INIT-MEM: too little memory");
    f.memory_.resize(static_cast<size_t>(std::min<int64_t>(size, kMemoryLimit)), 0);
  });
  def("GROW", [](Forth& f) {
    int32_t n = f.pop();
    // GROW refuses to pass the limit, where INIT-MEM cuts its size down to it.
    if (n < 0 || static_cast<int64_t>(f.memory_.size()) + n > kMemoryLimit)
      throw ForthError("GROW: out of memory");
    f.memory_.resize(f.memory_.size() + static_cast<size_t>(n), 0);
  });

  // Defining words.
  def(":", [](Forth& f) {
    // Tests pending_ and not compiling_, since [ switches compiling off while the definition is
    // still open.
    if (f.pending_ >= 0) throw ForthError(": inside a definition");
    f.control_.clear();
    f.leaves_.clear();
    Word w;
    // Read before the word is added, so a missing name leaves the dictionary unchanged.
    w.name = f.requireName();
    w.kind = Word::kColon;
    w.hidden = true;
    f.words_.push_back(std::move(w));
    f.pending_ = static_cast<int32_t>(f.words_.size() - 1);
    f.compiling_ = true;
  });
  def(
      ";",
      [](Forth& f) {
        // An entry left in control_ means a structure still open, whose forward branch may have no
        // target yet.
        if (!f.control_.empty()) throw ForthError("unstructured");
        f.pending().hidden = false;
        f.last_ = f.pending_;
        f.pending_ = -1;
        f.compiling_ = false;
      },
      true, true);
  def("IMMEDIATE", [](Forth& f) {
    if (f.last_ >= 0) f.words_[static_cast<size_t>(f.last_)].immediate = true;
  });
  def("VARIABLE", [](Forth& f) {
    std::string name = f.requireName();
    int32_t at = f.dp_;
    f.allot(4);
    f.store(at, 0);
    f.defineConstant(name, at);
  });
  def("CONSTANT", [](Forth& f) {
    std::string name = f.requireName();
    f.defineConstant(name, f.pop());
  });
  // Takes no space itself; what , or ALLOT adds next lies at the address it holds. After CREATE T
  // 1 , 2 , the phrase T CELL+ @ gives 2.
  def("CREATE", [](Forth& f) { f.defineConstant(f.requireName(), f.dp_); });
  def("'", [](Forth& f) {
    std::string name = f.requireName();
    int32_t xt = f.find(name);
    if (xt < 0) throw ForthError(name + " ?");
    f.push(xt);
  });
  def(
      "[']",
      [](Forth& f) {
        std::string name = f.requireName();
        int32_t xt = f.find(name);
        if (xt < 0) throw ForthError(name + " ?");
        f.compile(Op::kLit, xt);
      },
      true, true);
  def("EXECUTE", [](Forth& f) { f.execute(f.pop()); });
  def(
      "[", [](Forth& f) { f.compiling_ = false; }, true, true);
  def("]", [](Forth& f) {
    if (f.pending_ < 0) throw ForthError("] outside a definition");
    f.compiling_ = true;
  });
  def(
      "LITERAL", [](Forth& f) { f.compile(Op::kLit, f.pop()); }, true, true);
  // The open definition is hidden from find(), so it can call itself only through its index.
  def(
      "RECURSE", [](Forth& f) { f.compile(Op::kCall, f.pending_); }, true, true);
  def(
      "EXIT", [](Forth& f) { f.compile(Op::kExit); }, true, true);
  def("CHAR", [](Forth& f) { f.push(static_cast<unsigned char>(f.requireName()[0])); });
  def(
      "[CHAR]",
      [](Forth& f) { f.compile(Op::kLit, static_cast<unsigned char>(f.requireName()[0])); }, true,
      true);

  // Control structures.
  def(
      "IF",
      [](Forth& f) {
        f.control_.push_back({Ctl::kIf, f.compile(Op::kBranch0, -1)});
      },
      true, true);
  def(
      "ELSE",
      [](Forth& f) {
        // `IF 1 ELSE 2 THEN` at the start of a word compiles a conditional branch at 0, the
        // literal 1 at 1, a jump at 2 and the literal 2 at 3. The jump is compiled before the
        // patch, so that the false case goes to 3, behind it; THEN later sends the jump to 4.
        ControlEntry e = f.popControl(Ctl::kIf);
        int32_t jump = f.compile(Op::kBranch, -1);
        f.patch(e.pos, f.codeEnd());
        f.control_.push_back({Ctl::kIf, jump});
      },
      true, true);
  def(
      "THEN", [](Forth& f) { f.patch(f.popControl(Ctl::kIf).pos, f.codeEnd()); }, true, true);
  def(
      "BEGIN",
      [](Forth& f) {
        // A backward target is already known, so the entry holds the target itself and not an
        // instruction to patch.
        f.control_.push_back({Ctl::kBegin, f.codeEnd()});
      },
      true, true);
  def(
      "UNTIL", [](Forth& f) { f.compile(Op::kBranch0, f.popControl(Ctl::kBegin).pos); }, true,
      true);
  def(
      "AGAIN", [](Forth& f) { f.compile(Op::kBranch, f.popControl(Ctl::kBegin).pos); }, true, true);
  def(
      "WHILE",
      [](Forth& f) {
        // The BEGIN entry stays underneath for REPEAT. As it must be on top here, a loop takes one
        // WHILE.
        if (f.control_.empty() || f.control_.back().kind != Ctl::kBegin)
          throw ForthError("unstructured");
        f.control_.push_back({Ctl::kWhile, f.compile(Op::kBranch0, -1)});
      },
      true, true);
  def(
      "REPEAT",
      [](Forth& f) {
        ControlEntry w = f.popControl(Ctl::kWhile);
        f.compile(Op::kBranch, f.popControl(Ctl::kBegin).pos);
        // Patched after the backward jump is compiled, so a failed WHILE lands behind it.
        f.patch(w.pos, f.codeEnd());
      },
      true, true);
  def(
      "DO",
      [](Forth& f) {
        f.compile(Op::kDo);
        // The loop starts after the DO instruction, so going round does not take limit and index
        // from the stack again.
        f.control_.push_back({Ctl::kDo, f.codeEnd()});
        f.leaves_.emplace_back();
      },
      true, true);
  def(
      "?DO",
      [](Forth& f) {
        int32_t skip = f.compile(Op::kQueryDo, -1);
        f.control_.push_back({Ctl::kDo, f.codeEnd()});
        // The skip goes in as the first entry of the leave list, and endLoop() then patches it
        // with the others.
        f.leaves_.push_back({skip});
      },
      true, true);
  def(
      "LOOP", [](Forth& f) { f.endLoop(Op::kLoop); }, true, true);
  def(
      "+LOOP", [](Forth& f) { f.endLoop(Op::kPlusLoop); }, true, true);
  def(
      "LEAVE",
      [](Forth& f) {
        // The jumps are kept apart from control_, so LEAVE also works inside an IF within the
        // loop.
        if (f.leaves_.empty()) throw ForthError("LEAVE outside a loop");
        f.leaves_.back().push_back(f.compile(Op::kLeave, -1));
      },
      true, true);
  def(
      "UNLOOP",
      [](Forth& f) {
        // For use before EXIT in a loop, which would otherwise leave the limit and index on the
        // return stack.
        if (f.rstack_.size() < 2) throw ForthError("return stack underflow");
        f.rstack_.resize(f.rstack_.size() - 2);
      },
      false, true);
  def(
      "I",
      [](Forth& f) {
        if (f.rstack_.empty()) throw ForthError("return stack underflow");
        f.push(f.rstack_.back());
      },
      false, true);
  def(
      "J",
      [](Forth& f) {
        if (f.rstack_.size() < 3) throw ForthError("return stack underflow");
        // From the top lie the inner index, the inner limit and then the outer index, so it is the
        // third cell. Anything put there by >R inside the inner loop shifts this.
        f.push(f.rstack_[f.rstack_.size() - 3]);
      },
      false, true);

  // Comments and strings.
  def(
      "(", [](Forth& f) { f.parseUntil(')'); }, true);
  // source_ holds one line even within an included file, so only the rest of that line is dropped.
  def(
      "\\", [](Forth& f) { f.pos_ = f.source_.size(); }, true);
  def(
      ".(", [](Forth& f) { f.type(f.parseUntil(')')); }, true);
  def(
      ".\"",
      [](Forth& f) {
        std::string text = f.parseUntil('"');
        // At the prompt the text is printed at once; in a definition it is stored in data space
        // and printed each time the word runs.
        if (!f.compiling_) {
          f.type(text);
          return;
        }
        int32_t at = f.storeString(text);
        f.compile(Op::kPrint, at, static_cast<int32_t>(text.size()));
      },
      true);
  def(
      "S\"",
      [](Forth& f) {
        std::string text = f.parseUntil('"');
        auto n = static_cast<int32_t>(text.size());
        if (!f.compiling_) {
          f.push(f.transientString(text));
          f.push(n);
          return;
        }
        f.compile(Op::kString, f.storeString(text), n);
      },
      true);

  // Terminal.
  def(".", [](Forth& f) { f.printNumber(f.pop(), true); });
  def("U.", [](Forth& f) { f.printNumber(f.pop(), false); });
  def(".S", [](Forth& f) {
    f.type("<" + std::to_string(f.stack_.size()) + "> ");
    // Printed from the bottom up, so the top of the stack comes last.
    for (int32_t v : f.stack_) f.printNumber(v, true);
  });
  def("EMIT", [](Forth& f) { f.emit(static_cast<uint8_t>(f.pop())); });
  def("CR", [](Forth& f) { f.cr(); });
  def("SPACE", [](Forth& f) { f.emit(' '); });
  def("SPACES", [](Forth& f) {
    for (int32_t n = f.pop(); n > 0; --n) f.emit(' ');
  });
  def("TYPE", [](Forth& f) {
    int32_t n = f.pop(), a = f.pop();
    if (n > 0) f.type(f.memoryString(a, n));
  });
  def("PAGE", [](Forth& f) { f.emit(12); });
  def("KEY", [](Forth& f) { f.push(f.host_.readKey() & 0xFF); });
  def("KEY?", [](Forth& f) { f.push(flag(f.host_.keyAvailable())); });
  def("AT-XY", [](Forth& f) {
    int32_t row = f.pop(), column = f.pop();
    // setCursor() takes the row first, while getCursor() below fills in the column first; both are
    // plain integers, so a mix-up would still compile.
    f.host_.setCursor(row, column);
  });
  def("AT-XY?", [](Forth& f) {
    int32_t column, row;
    f.host_.getCursor(column, row);
    f.push(column), f.push(row);
  });
  def("COLS", [](Forth& f) { f.push(f.host_.columns()); });
  def("ROWS", [](Forth& f) { f.push(f.host_.rows()); });
  def("ATTRIBUTES", [](Forth& f) {
    int32_t foreground = f.pop(), background = f.pop(), flags = f.pop();
    f.host_.setAttributes(flags, background, foreground);
  });
  def("NORMAL", [](Forth& f) { f.host_.setAttributes(0, -1, -1); });
  def("WORDS", [](Forth& f) { f.words(); });

  // The system.
  def("BYE", [](Forth& f) { f.stop(0); });
  def("HALT", [](Forth& f) { f.stop(static_cast<uint8_t>(f.pop())); });
  def("INCLUDE", [](Forth& f) { f.include(f.requireName()); });
  def("INCLUDED", [](Forth& f) {
    int32_t n = f.pop(), a = f.pop();
    f.include(f.memoryString(a, n));
  });

  // Files. A file access method is the server's access code: 0 read, 1 write, 2 both,
  // plus 3 for binary.
  defineConstant("R/O", 0);
  defineConstant("W/O", 1);
  defineConstant("R/W", 2);
  // Turns 0, 1 and 2 into 3, 4 and 5, so it has to be applied just once.
  def("BIN", [](Forth& f) { f.peek(0) = wrap(u(f.peek(0)) + 3); });
  def("OPEN-FILE", [](Forth& f) { f.openWord(false); });
  def("CREATE-FILE", [](Forth& f) { f.openWord(true); });
  def("CLOSE-FILE", [](Forth& f) { f.push(f.host_.closeFile(f.pop())); });
  def("FLUSH-FILE", [](Forth& f) { f.push(f.host_.flushFile(f.pop())); });
  def("READ-LINE", [](Forth& f) {
    int32_t handle = f.pop(), n = f.pop(), a = f.pop();
    f.check(a, std::max(n, 0));
    LineReply r = f.host_.readLine(handle, std::min(n, 32767));
    // Copies no more than the n bytes checked above, even if the reply is longer.
    auto got =
        static_cast<int32_t>(std::min<size_t>(r.line.size(), static_cast<size_t>(std::max(n, 0))));
    std::memcpy(f.memory_.data() + a, r.line.data(), static_cast<size_t>(got));
    f.push(got), f.push(r.error == 0 ? r.flag : 0), f.push(r.error);
  });
  def("READ-FILE", [](Forth& f) {
    int32_t handle = f.pop(), n = f.pop(), a = f.pop();
    f.check(a, std::max(n, 0));
    int32_t done = 0, error = 0;
    // Asks in pieces of at most 2000 bytes: 5000 are read as 2000, 2000 and 1000. A short piece
    // ends the loop, and the bytes read before an error are still counted in the result.
    while (done < n && error == 0) {
      int32_t ask = std::min(n - done, 2000);
      DataReply r = f.host_.readFile(handle, ask);
      auto got = static_cast<int32_t>(std::min<size_t>(r.data.size(), static_cast<size_t>(ask)));
      std::memcpy(f.memory_.data() + a + done, r.data.data(), static_cast<size_t>(got));
      done += got;
      error = r.error;
      if (got < ask) break;
    }
    f.push(done), f.push(error);
  });
  def("WRITE-FILE", [](Forth& f) {
    int32_t handle = f.pop(), n = f.pop(), a = f.pop();
    f.push(f.host_.writeFile(handle, f.memoryBytes(a, std::max(n, 0))));
  });
  def("WRITE-LINE", [](Forth& f) {
    int32_t handle = f.pop(), n = f.pop(), a = f.pop();
    f.push(f.host_.writeLine(handle, f.memoryBytes(a, std::max(n, 0))));
  });
  def("DELETE-FILE", [](Forth& f) {
    int32_t n = f.pop(), a = f.pop();
    f.push(f.host_.deleteFile(f.memoryString(a, n)));
  });
  def("RENAME-FILE", [](Forth& f) {
    // The new name is on top, so it is popped first.
    int32_t n2 = f.pop(), a2 = f.pop(), n1 = f.pop(), a1 = f.pop();
    f.push(f.host_.renameFile(f.memoryString(a1, n1), f.memoryString(a2, n2)));
  });
  def(".ERROR", [](Forth& f) { f.type(f.errorMessage(f.pop())); });

  // Directories, commands and the clock.
  def("CD", [](Forth& f) {
    std::string path = f.requireName();
    int32_t error = f.host_.changeDirectory(path);
    if (error != 0) throw ForthError(path + ": " + f.errorMessage(error));
  });
  def("PWD", [](Forth& f) {
    TextReply r = f.host_.getDirectory(kMaxText);
    if (r.error != 0) throw ForthError(f.errorMessage(r.error));
    f.type(r.text);
  });
  def("DOS", [](Forth& f) {
    // A typed line holds no newline, so this takes the rest of it as the command.
    std::string command = f.parseUntil('\n');
    if (f.host_.runCommand(command) != 0) throw ForthError("the command could not be run");
  });
  def("SHELL", [](Forth& f) {
    if (f.host_.runShell() != 0) throw ForthError("the shell could not be run");
  });
  // The commands of the link adapter in front of the board so far (0 without one).
  def("ADAPTER-COMMANDS",
      [](Forth& f) { f.push(static_cast<int32_t>(f.host_.adapterCommands())); });
  def("TIME&DATE", [](Forth& f) {
    TimeDate t = f.host_.timeAndDate();
    for (int32_t v : {t.seconds, t.minutes, t.hours, t.day, t.month, t.year}) f.push(v);
  });

  // Graphics. y counts upward from the bottom edge of the screen.
  def("GRAPHICS", [](Forth& f) { f.graphics_ = f.host_.initGraphics(); });
  // graphics_ keeps its values, so MAX-X, MAX-Y and #COLOURS go on answering for the last
  // GRAPHICS.
  def("TEXT", [](Forth& f) { f.host_.closeGraphics(); });
  def("MAX-X", [](Forth& f) { f.push(f.graphics_.maxX); });
  def("MAX-Y", [](Forth& f) { f.push(f.graphics_.maxY); });
  def("#COLOURS", [](Forth& f) { f.push(f.graphics_.colours); });
  def("PLOT", [](Forth& f) {
    int32_t colour = f.pop(), y = f.pop(), x = f.pop();
    f.host_.setPixel(colour, y, x);
  });
  def("LINE", [](Forth& f) {
    int32_t colour = f.pop(), y2 = f.pop(), x2 = f.pop(), y1 = f.pop(), x1 = f.pop();
    f.host_.drawLine(colour, y2, x2, y1, x1);
  });
  def("PIXELS", [](Forth& f) {
    int32_t y = f.pop(), x = f.pop(), n = f.pop(), a = f.pop();
    f.check(a, std::max(n, 0));
    // 5000 pixels at x = 10 go out as runs of 2000, 2000 and 1000, starting at 10, 2010 and 4010.
    // The whole range was checked first, so a bad address draws nothing.
    for (int32_t done = 0; done < n; done += kMaxPixelRun) {
      int32_t run = std::min(n - done, kMaxPixelRun);
      f.host_.pixelRun(y, wrap(u(x) + u(done)), f.memoryBytes(a + done, run));
    }
  });
  def("WRITE-MODE", [](Forth& f) { f.host_.setWriteMode(f.pop()); });
  def("PALETTE!", [](Forth& f) {
    int32_t n = f.pop(), a = f.pop();
    f.host_.setPalette(f.memoryBytes(a, std::max(n, 0)));
  });
  def("PALETTE@", [](Forth& f) {
    int32_t n = f.pop(), a = f.pop();
    if (n <= 0) return;
    f.check(a, n);
    std::vector<uint8_t> rgb = f.host_.getPalette(n);
    // A shorter reply leaves the rest of the buffer untouched, and a longer one is cut at n.
    std::memcpy(f.memory_.data() + a, rgb.data(), std::min(rgb.size(), static_cast<size_t>(n)));
  });
}

}  // namespace vxboard
