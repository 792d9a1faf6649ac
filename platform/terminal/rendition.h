#pragma once
// The rendition in force on a terminal, followed through the Select Graphic Rendition
// sequences that reached it, so that it can be set again after the server drew in other
// colours (the blanks of a clear) without the terminal's one saved cursor, which belongs to
// the board. Each kind of attribute keeps the code that last set it: intensity, italic,
// underline, blink, reverse, hidden, crossed out, the foreground and the background colour
// (an indexed or direct colour with its values).

#include <string>
#include <string_view>

namespace vx {

class RenditionInForce {
 public:
  // The parameters of a rendition sequence as it reached the terminal.
  void apply(std::string_view parameters);
  // One sequence that sets this rendition from any other: a reset, then each attribute.
  std::string sequence() const;

 private:
  enum Slot { kIntensity, kItalic, kUnderline, kBlink, kReverse, kHidden, kCrossed, kFg, kBg };
  static constexpr int kSlots = kBg + 1;
  std::string slots_[kSlots];
};

}  // namespace vx
