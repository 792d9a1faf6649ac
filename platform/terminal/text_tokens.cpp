#include "platform/terminal/text_tokens.h"

#include <algorithm>
#include <cstring>

#include "platform/terminal/text_runs.h"

namespace vx {

namespace {

constexpr uint8_t kEsc = 0x1B, kBel = 0x07, kCan = 0x18, kSub = 0x1A;
constexpr uint8_t kUtf8Lead = 0xC2;  // of U+0080..U+00BF, the C1 controls among them

bool opensString(uint8_t letter) {
  return letter == 'P' || letter == 'X' || letter == ']' || letter == '^' || letter == '_';
}

}  // namespace

void TextTokenizer::emit(Sequence::Kind kind, uint8_t final, size_t parametersFrom,
                         TextSink& sink) {
  state_ = State::kText;
  if (overlong_ || badOrder_) return;  // read to its end, and dropped
  const auto* b = reinterpret_cast<const char*>(buffer_);
  Sequence s{.kind = kind, .c1 = c1Opened_, .final = final};
  s.bytes = std::string_view(b, length_);
  if (kind == Sequence::Kind::kControl || kind == Sequence::Kind::kEscape) {
    const size_t end = length_ - 1;  // the final byte
    const size_t at = intermediatesAt_ != 0 ? intermediatesAt_ : end;
    s.parameters = std::string_view(b + parametersFrom, at - parametersFrom);
    s.intermediates = std::string_view(b + at, end - at);
  }
  if (kind == Sequence::Kind::kString) s.bytes = {};
  sink.sequence(s);
}

// 0x80..0x9F read as a C1 control (its bytes, one or two, are in buffer_ already).
void TextTokenizer::c1(uint8_t b, TextSink& sink) {
  c1Opened_ = true;
  overlong_ = badOrder_ = false;
  intermediatesAt_ = 0;
  const uint8_t letter = static_cast<uint8_t>(b - 0x40);
  if (letter == '[') {
    state_ = State::kControl;
  } else if (opensString(letter)) {
    state_ = State::kString;
    stringKind_ = letter;
    sink.stringBytes(buffer_, length_);
  } else {
    emit(Sequence::Kind::kC1, letter, 0, sink);
  }
}

bool TextTokenizer::step(uint8_t b, TextSink& sink) {
  switch (state_) {
    case State::kText:
      return false;
    case State::kUtf8Lead:
      state_ = State::kText;
      if (b >= 0x80 && b <= 0x9F) {
        keep(b);
        c1(b, sink);
        return true;
      }
      if (b >= 0xA0 && b <= 0xBF) {  // a C2 that leads some other character: text
        keep(b);
        sink.text(buffer_, 2);
        return true;
      }
      // A C2 that leads nothing is no character: it is dropped, so that it cannot pair with
      // a byte that comes after a sequence taken out of the stream.
      return false;
    case State::kEscape:
      if (b >= 0x20 && b <= 0x2F) {
        if (intermediatesAt_ == 0) intermediatesAt_ = length_;
        keep(b);
        return true;
      }
      if (b >= 0x30 && b <= 0x7E) {
        keep(b);
        if (intermediatesAt_ == 0 && b == '[') {
          state_ = State::kControl;
          return true;
        }
        if (intermediatesAt_ == 0 && opensString(b)) {
          state_ = State::kString;
          stringKind_ = b;
          sink.stringBytes(buffer_, length_);
          return true;
        }
        emit(Sequence::Kind::kEscape, b, 1, sink);
        return true;
      }
      state_ = State::kText;  // cut short
      return false;
    case State::kControl:
      if (b >= 0x30 && b <= 0x3F) {
        if (intermediatesAt_ != 0) badOrder_ = true;
        keep(b);
        return true;
      }
      if (b >= 0x20 && b <= 0x2F) {
        if (intermediatesAt_ == 0) intermediatesAt_ = length_;
        keep(b);
        return true;
      }
      if (b >= 0x40 && b <= 0x7E) {
        keep(b);
        // The parameters follow the introducer: ESC [, 0x9B, or C2 9B.
        const size_t introducer = !c1Opened_ ? 2 : c1_ == C1Form::kUtf8 ? 2 : 1;
        emit(Sequence::Kind::kControl, b, introducer, sink);
        return true;
      }
      state_ = State::kText;
      return false;
    case State::kString:
      if (b == kEsc) {
        state_ = State::kStringEscape;
        return true;  // part of the string only if a backslash follows
      }
      sink.stringBytes(&b, 1);
      if (b == kBel || b == kCan || b == kSub) {
        emit(Sequence::Kind::kString, stringKind_, 0, sink);
      } else if (c1_ == C1Form::kEightBit && b == 0x9C) {
        emit(Sequence::Kind::kString, stringKind_, 0, sink);
      } else if (c1_ == C1Form::kUtf8 && b == kUtf8Lead) {
        state_ = State::kStringUtf8Lead;
      }
      return true;
    case State::kStringUtf8Lead:
      if (b == 0x9C) {
        sink.stringBytes(&b, 1);
        emit(Sequence::Kind::kString, stringKind_, 0, sink);
        return true;
      }
      state_ = State::kString;
      return step(b, sink);
    case State::kStringEscape:
      if (b == '\\') {
        static constexpr uint8_t kTerminator[2] = {kEsc, '\\'};
        sink.stringBytes(kTerminator, 2);
        emit(Sequence::Kind::kString, stringKind_, 0, sink);
        return true;
      }
      // Any other escape ends the string and begins a sequence of its own.
      emit(Sequence::Kind::kString, stringKind_, 0, sink);
      begin();
      c1Opened_ = false;
      badOrder_ = false;
      keep(kEsc);
      state_ = State::kEscape;
      return step(b, sink);
  }
  return false;
}

void TextTokenizer::feed(const uint8_t* data, size_t n, TextSink& sink) {
  const bool wantsText = sink.wantsText();
  size_t i = 0;
  while (i < n) {
    if (state_ == State::kText) {
      // The common sequence, whole in these bytes, takes one step.
      if (data[i] == kEsc) {
        Sequence s{};
        if (size_t taken = wholeControlAt(data + i, n - i, s)) {
          sink.sequence(s);
          i += taken;
          continue;
        }
      }
      if (!wantsText && c1_ == C1Form::kNone) {
        // Text and controls change nothing outside a sequence: on to the next escape.
        const size_t next = i + escapeAt(data + i, n - i);
        if (next == n) return;
        if (next != i) {
          i = next;
          continue;
        }
      }
    }
    if (state_ == State::kControl && intermediatesAt_ == 0) {
      // The parameters of a control sequence, as many as come, in one step.
      size_t j = i;
      while (j < n && data[j] >= 0x30 && data[j] <= 0x3F) ++j;
      const size_t take = std::min(j - i, kMaxSequence - length_);
      std::memcpy(buffer_ + length_, data + i, take);
      length_ += take;
      if (take < j - i) overlong_ = true;
      i = j;
      if (i == n) break;
    }
    if (state_ != State::kText) {
      if (step(data[i], sink)) {
        ++i;
        continue;
      }
      // The byte is read afresh as text or the start of something new.
    }
    const size_t run = textRun(data + i, n - i, c1_);
    if (run > 0) {
      if (wantsText) sink.text(data + i, run);
      i += run;
      continue;
    }
    const uint8_t b = data[i++];
    if (b == kEsc) {
      begin();
      c1Opened_ = false;
      badOrder_ = false;
      keep(b);
      state_ = State::kEscape;
    } else if (b < 0x20) {
      if (wantsText) sink.control(b);
    } else if (b == kUtf8Lead) {  // only where C1 controls have their UTF-8 form
      begin();
      keep(b);
      state_ = State::kUtf8Lead;
    } else {  // 0x80..0x9F, where C1 controls have their 8-bit form
      begin();
      keep(b);
      c1(b, sink);
    }
  }
}

}  // namespace vx
