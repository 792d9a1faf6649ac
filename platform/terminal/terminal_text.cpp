#include "platform/terminal/terminal_text.h"

#include <algorithm>
#include <cstring>

#include "platform/terminal/cp437.h"
#include "platform/terminal/escape_strings.h"
#include "platform/terminal/text_runs.h"

namespace vx {

namespace {
// What a byte 0x80..0x9F shows as on a terminal that would take it for a C1 control.
constexpr char kStandIn = '?';
constexpr uint8_t kEsc = 0x1B;
}  // namespace

// Reads the tokens of one write: what passes goes to `out` (unless the bytes pass as they
// are), and the cursor follows what passes.
class TerminalText::Reader : public TextSink {
 public:
  Reader(TerminalText& t, std::string* out) : t_(t), s_(t.settings_), out_(out) {}

  void text(const uint8_t* data, size_t n) override {
    t_.follow(data, n);
    if (!out_) return;
    if (s_.standInC1) {
      for (size_t i = 0; i < n; ++i)
        out_->push_back(data[i] >= 0x80 && data[i] <= 0x9F ? kStandIn : static_cast<char>(data[i]));
      return;
    }
    if (!s_.translate) {
      out_->append(reinterpret_cast<const char*>(data), n);
      return;
    }
    for (size_t i = 0; i < n;) {
      size_t j = i;
      while (j < n && data[j] < 0x80) ++j;
      out_->append(reinterpret_cast<const char*>(data) + i, j - i);
      for (i = j; i < n && data[i] >= 0x80; ++i) cp437::appendUtf8(*out_, data[i]);
    }
  }
  void control(uint8_t b) override {
    if (s_.filter && !mayReachTerminal(b)) return;
    t_.follow(b);
    if (out_) out_->push_back(static_cast<char>(b));
  }
  void sequence(const Sequence& s) override {
    if (t_.shared_) t_.shared_->sequence(s);
    if (s_.filter && !mayReachTerminal(s)) return;
    if (s_.noSequences) return;
    if (s.kind == Sequence::Kind::kString) return;  // its bytes went out as they came
    t_.followSequence(s);
    if (!out_) return;
    if (!s.is('m') || !s.intermediates.empty()) {
      *out_ += s.bytes;
      return;
    }
    if (s_.monochrome) {
      const std::string shown = t_.monochrome_.rendition(s);
      *out_ += shown;
      // The monochrome form is ESC [ parameters m.
      t_.rendition_.apply(std::string_view(shown).substr(2, shown.size() - 3));
    } else {
      *out_ += s.bytes;
      t_.rendition_.apply(s.parameters);
    }
  }
  void stringBytes(const uint8_t* data, size_t n) override {
    // Only where nothing is filtered does a string reach standard output.
    if (out_ && !s_.filter) out_->append(reinterpret_cast<const char*>(data), n);
  }

 private:
  TerminalText& t_;
  const TerminalTextSettings& s_;
  std::string* out_;  // none when the bytes pass as they are
};

TerminalText::TerminalText(const TerminalTextSettings& settings,
                           std::function<void(int&, int&)> screenSize)
    : settings_(settings),
      screenSize_(std::move(screenSize)),
      tokenizer_(settings.translate ? C1Form::kNone : settings.c1) {}

void TerminalText::write(std::string_view bytes, std::string& out) {
  sizeKnown_ = false;
  const bool asTheyAre =
      !settings_.filter && !settings_.monochrome && !settings_.translate && !settings_.noSequences;
  if (asTheyAre) {
    out.append(bytes);
    if (!settings_.followCursor && !settings_.followLine && !shared_) {
      skipped_ = skipped_ || !bytes.empty();
      return;
    }
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  Reader reader(*this, asTheyAre ? nullptr : &out);
  if (!asTheyAre || tokenizer_.c1Form() != C1Form::kNone) {
    tokenizer_.feed(data, n, reader);
    return;
  }
  // Only followed: outside a sequence the stream is runs of text, each up to the next control
  // byte or escape, as the tokenizer would cut it, and the common sequence is taken whole;
  // they are followed here without it. The tokenizer reads the rest of a sequence begun in an
  // earlier write, and any other sequence, a byte at a time until it has ended.
  for (size_t i = 0; i < n;) {
    if (!tokenizer_.idle()) {
      tokenizer_.feed(data + i++, 1, reader);
      continue;
    }
    const size_t run = textRun(data + i, n - i);
    follow(data + i, run);
    i += run;
    if (i == n) break;
    if (data[i] != kEsc) {
      follow(data[i++]);
      continue;
    }
    Sequence s{};
    if (const size_t taken = TextTokenizer::wholeControlAt(data + i, n - i, s)) {
      if (shared_) shared_->sequence(s);
      followSequence(s);
      i += taken;
    } else {
      tokenizer_.feed(data + i++, 1, reader);  // the escape, and the sequence byte by byte
    }
  }
}

bool TerminalText::shareSequences(TextSink& reader) {
  if (tokenizer_.c1Form() != C1Form::kNone || !tokenizer_.idle() || skipped_) return false;
  shared_ = &reader;
  return true;
}

// A sequence that reaches the terminal takes no room; the PC's cursor moves follow it, and
// the moves of any kind leave the line where nothing is known.
void TerminalText::followSequence(const Sequence& s) {
  sentSequence_ = true;
  if (!settings_.followCursor && s.kind != Sequence::Kind::kString) cursorKnown_ = false;
  if (settings_.followCursor) {
    askSize();
    cursor_.sequence(s);
  }
  if (!settings_.followLine || s.kind != Sequence::Kind::kControl || !s.intermediates.empty())
    return;
  switch (s.final) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'E':
    case 'F':
    case 'G':
    case 'H':
    case 'd':
    case 'f':
      midLine_ = true;
      break;
    default:
      break;
  }
}

void TerminalText::findSize() {
  int columns = 0, rowsMinusOne = 0;
  if (screenSize_) screenSize_(columns, rowsMinusOne);
  cursor_.setSize(columns > 0 ? columns : 80, rowsMinusOne >= 0 ? rowsMinusOne + 1 : 25);
  sizeKnown_ = true;
}

// A run of text moves the cursor in one step, as byte after byte would.
void TerminalText::follow(const uint8_t*, size_t n) {
  if (n == 0) return;
  midLine_ = true;
  if (!settings_.followCursor) {
    cursorKnown_ = false;
    return;
  }
  askSize();
  cursor_.advance(n);
}

// A line feed starts a line, a tab leaves the cursor inside one.
void TerminalText::follow(uint8_t control) {
  if (control == '\n')
    midLine_ = false;
  else if (control == '\t')
    midLine_ = true;
  if (!settings_.followCursor) {
    cursorKnown_ = false;
    return;
  }
  askSize();
  cursor_.control(control, nullptr);
}

void TerminalText::followWritten(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  sizeKnown_ = false;
  for (size_t i = 0; i < bytes.size();) {
    const size_t run = textRun(data + i, bytes.size() - i);
    follow(data + i, run);
    i += run;
    if (i < bytes.size()) follow(data[i++]);
  }
}

}  // namespace vx
