#pragma once
// A small Forth system that uses the server the way the Vorlix system does: keys come one by
// one from the server, output goes back as terminal bytes, and files, commands, the clock and
// graphics are requests. It keeps its data space (variables, CREATE tables, strings) as a
// byte array with 32-bit cells; colon definitions compile to a short instruction list.

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "services.h"

namespace vxboard {

struct ForthError : std::runtime_error {
  explicit ForthError(const std::string& what, bool hasLocation = false)
      : std::runtime_error(what), located(hasLocation) {}
  bool located;  // the message already says which file and line
};

class Forth {
 public:
  explicit Forth(Services& host);

  // The outer loop: reads a line from the keys, interprets it, answers " ok", until BYE.
  void run();
  // Interprets one line as the outer loop does, reporting an error on the terminal and
  // starting afresh after it. False after an error.
  bool evaluate(std::string_view line);
  // Terminal output.
  void type(std::string_view text);
  void cr();

  bool finished() const { return finished_; }
  const std::vector<int32_t>& stack() const { return stack_; }
  bool compiling() const { return compiling_; }

 private:
  enum class Op : uint8_t {
    kCall,
    kLit,
    kBranch,
    kBranch0,
    kDo,
    kQueryDo,
    kLoop,
    kPlusLoop,
    kLeave,
    kExit,
    kString,  // pushes the address and length of a string in data space
    kPrint,   // types a string in data space
  };
  struct Instr {
    Op op;
    int32_t a = 0;
    int32_t b = 0;
  };
  using Primitive = void (*)(Forth&);
  struct Word {
    std::string name;
    enum Kind { kPrimitive, kColon, kConstant } kind = kPrimitive;
    bool immediate = false;
    bool compileOnly = false;
    bool hidden = false;
    Primitive primitive = nullptr;
    std::vector<Instr> code;
    int32_t value = 0;  // a constant's value; the data address of a variable or CREATE word
  };
  enum class Ctl { kIf, kBegin, kWhile, kDo };
  struct ControlEntry {
    Ctl kind;
    int32_t pos;
  };
  struct ByeRequested {};

  void definePrimitives();
  void def(std::string name, Primitive p, bool immediate = false, bool compileOnly = false);
  int32_t defineConstant(std::string name, int32_t value);
  int32_t find(std::string_view name) const;

  std::string acceptLine();
  void interpret();
  void execute(int32_t xt);
  void runColon(int32_t xt);
  void enterCall();
  void abort();

  // Parsing the current source.
  std::string parseName();
  std::string parseUntil(char delimiter);
  std::string requireName();
  bool parseNumber(std::string_view text, int32_t& value) const;
  int32_t base() const;

  // Stacks.
  void push(int32_t v);
  int32_t pop();
  int32_t& peek(size_t depth);
  void need(size_t n) const;
  void rpush(int32_t v);
  int32_t rpop();

  // Compiling.
  Word& pending();
  int32_t codeEnd() { return static_cast<int32_t>(pending().code.size()); }
  int32_t compile(Op op, int32_t a = 0, int32_t b = 0);
  void patch(int32_t pos, int32_t target);
  ControlEntry popControl(Ctl kind);
  void endLoop(Op op);
  void openWord(bool create);

  // Data space.
  void check(int64_t address, int64_t n) const;
  int32_t fetch(int32_t address) const;
  void store(int32_t address, int32_t value);
  uint8_t fetchByte(int32_t address) const;
  void storeByte(int32_t address, uint8_t value);
  void allot(int32_t n);
  std::string memoryString(int32_t address, int32_t n) const;
  std::vector<uint8_t> memoryBytes(int32_t address, int32_t n) const;
  int32_t storeString(std::string_view text);  // at HERE, allotted
  int32_t transientString(std::string_view text);

  // Output.
  void emit(uint8_t b);
  void printNumber(int32_t v, bool isSigned);
  void words();

  // Services.
  void include(const std::string& name);
  bool readSourceLine(int32_t handle, std::string& line);
  std::string errorMessage(int32_t code);
  void stop(uint8_t code);

  Services& host_;
  std::deque<Word> words_;  // a deque keeps references valid while words are added
  std::vector<int32_t> stack_;
  std::vector<int32_t> rstack_;
  std::vector<uint8_t> memory_;
  int32_t dp_ = 0;  // HERE
  int32_t baseAddress_ = 0;
  int32_t tp0Address_ = 0;
  int32_t nextTransient_ = 0;

  bool compiling_ = false;
  int32_t pending_ = -1;  // the word being compiled
  int32_t last_ = -1;     // the newest definition, for IMMEDIATE
  std::vector<ControlEntry> control_;
  std::vector<std::vector<int32_t>> leaves_;  // per open DO: branches to patch to its end
  int callDepth_ = 0;

  std::string source_;
  size_t pos_ = 0;
  int includeDepth_ = 0;

  int column_ = 0;
  GraphicsInfo graphics_;
  bool finished_ = false;
};

}  // namespace vxboard
