#pragma once
// The one reader of the board's character stream. The bytes are cut into runs of text, C0
// control bytes and whole escape sequences (ESC sequences, control sequences with their
// parameters and intermediates, control strings up to their terminator), in their 7-bit form
// and, where the terminal reads them so, in their 8-bit and UTF-8 forms; a sequence split
// between two writes is carried over. Every consumer of the stream (what may reach the
// terminal, the monochrome rendition, the cursor followed through the output, the teletype
// of the graphics screen, the transcript) reads it through one of these, so that they agree
// on where each sequence ends.
//
// The rules: after ESC come intermediates (0x20..0x2F) and a final byte (0x30..0x7E); ESC [
// opens a control sequence, ESC P, X, ], ^ and _ a control string. A control sequence takes
// parameters (0x30..0x3F), then intermediates, then a final byte (0x40..0x7E). A byte that
// cannot continue a sequence cuts it short: the bytes so far are dropped and that byte is read
// afresh (an ESC starts a new sequence). A control string ends at ST (ESC \, or 0x9C where C1
// controls are read), at BEL, or is cancelled by CAN or SUB; an ESC followed by anything else
// ends it and starts a new sequence; its contents are never kept.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vx {

// Which bytes above 0x7F are C1 controls: none (the PC's code page: every such byte is a
// glyph), the 8-bit form (0x80..0x9F, as a terminal with an 8-bit character set reads
// them), or the UTF-8 form (C2 80..C2 9F, as a UTF-8 terminal reads them; a C2 that leads no
// character is dropped).
enum class C1Form { kNone, kEightBit, kUtf8 };

struct Sequence {
  enum class Kind : uint8_t {
    kEscape,   // ESC, intermediates, final
    kControl,  // control sequence: CSI, parameters, intermediates, final
    kString,   // control string: DCS, SOS, OSC, PM or APC up to its end
    kC1,       // any other C1 control in an 8-bit or UTF-8 form
  };
  Kind kind;
  // Opened by a C1 control in its 8-bit or UTF-8 form rather than by ESC.
  bool c1 = false;
  // kEscape and kControl: the final byte; kString: the letter of its opening ESC sequence
  // (P, X, ], ^, _); kC1: the control less 0x40 (the letter of its ESC form).
  uint8_t final = 0;
  std::string_view parameters;     // kControl: the parameter bytes
  std::string_view intermediates;  // kEscape and kControl
  // The whole sequence as it came (kString: empty; its contents are not kept).
  std::string_view bytes;

  bool is(uint8_t f) const { return kind == Kind::kControl && final == f; }
};

// What a consumer does with each piece of the stream, in order.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // Bytes that are text: 0x20 and above (0x7F included), apart from C1 controls.
  virtual void text(const uint8_t* data, size_t n) = 0;
  // A C0 control byte other than ESC.
  virtual void control(uint8_t b) = 0;
  virtual void sequence(const Sequence& s) = 0;
  // The bytes of a control string as they come, its opening and its terminator included
  // (before sequence() reports its end), for a consumer that passes strings on unchanged.
  virtual void stringBytes(const uint8_t* /*data*/, size_t /*n*/) {}
  // A consumer that needs only the sequences says so: text and control bytes then pass it by
  // unannounced, and the stream is looked through faster.
  virtual bool wantsText() const { return true; }
};

class TextTokenizer {
 public:
  explicit TextTokenizer(C1Form c1 = C1Form::kNone) : c1_(c1) {}

  void feed(const uint8_t* data, size_t n, TextSink& sink);
  void feed(std::string_view bytes, TextSink& sink) {
    feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), sink);
  }
  // Outside any sequence: bytes without an ESC (or a C1 control) are text and controls only.
  bool idle() const { return state_ == State::kText; }
  // Forgets a sequence begun and not ended: what comes next starts afresh.
  void reset() {
    state_ = State::kText;
    length_ = 0;
  }
  C1Form c1Form() const { return c1_; }
  // A whole control sequence of parameters and a final byte (ESC [ ... F, the common kind)
  // at the start of `data`, as the tokenizer would report it from its ground state: how many
  // bytes it takes, 0 when `data` does not start with one that ends within it.
  static size_t wholeControlAt(const uint8_t* data, size_t n, Sequence& s);

  // Longest sequence kept whole; a longer one is read to its end and dropped.
  static constexpr size_t kMaxSequence = 80;

 private:
  enum class State : uint8_t {
    kText,
    kUtf8Lead,  // a C2 that may open a C1 control in its UTF-8 form
    kEscape,
    kControl,
    kString,
    kStringEscape,
    kStringUtf8Lead,
  };
  // Reads one byte in a sequence state; false when the byte cuts the sequence short and is to
  // be read afresh.
  bool step(uint8_t b, TextSink& sink);
  void c1(uint8_t b, TextSink& sink);  // 0x80..0x9F as a control

  void keep(uint8_t b) {
    if (length_ < kMaxSequence)
      buffer_[length_++] = b;
    else
      overlong_ = true;
  }
  void begin() {
    length_ = 0;
    overlong_ = false;
    intermediatesAt_ = 0;
  }
  void emit(Sequence::Kind kind, uint8_t final, size_t parametersFrom, TextSink& sink);

  C1Form c1_;
  State state_ = State::kText;
  bool c1Opened_ = false;  // the sequence under way was opened by a C1 control
  bool overlong_ = false;
  bool badOrder_ = false;  // a parameter byte after an intermediate: not a valid sequence
  uint8_t stringKind_ = 0;
  size_t intermediatesAt_ = 0;  // where the intermediates begin in buffer_
  size_t length_ = 0;
  uint8_t buffer_[kMaxSequence];
};

// Inline: the reader that follows the cursor takes the common sequence with it.
inline size_t TextTokenizer::wholeControlAt(const uint8_t* data, size_t n, Sequence& s) {
  if (n < 3 || data[0] != 0x1B || data[1] != '[') return 0;
  const size_t limit = std::min(n, kMaxSequence);
  size_t j = 2;
  while (j < limit && data[j] >= 0x30 && data[j] <= 0x3F) ++j;
  if (j >= limit || data[j] < 0x40 || data[j] > 0x7E) return 0;
  const auto* b = reinterpret_cast<const char*>(data);
  s = Sequence{.kind = Sequence::Kind::kControl, .final = data[j]};
  s.parameters = std::string_view(b + 2, j - 2);
  s.bytes = std::string_view(b, j + 1);
  return j + 1;
}

}  // namespace vx
