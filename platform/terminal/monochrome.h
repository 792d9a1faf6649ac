#pragma once
// Text attributes as a monochrome PC shows them. With NO_COLOR set no colour escape may reach
// the terminal: the Select Graphic Rendition sequences in the output are followed, and each
// is replaced by one that shows the attributes in force as a monochrome screen does: a bright
// foreground as bold, the foregrounds 1 and 9 underlined, a light background as reverse
// video. The colour numbers are taken as the sequences carry them (30 + the colour, 90 + the
// colour - 8), as the terminal services write the Forth system's attribute colours.

#include <string>
#include <string_view>

#include "platform/terminal/text_tokens.h"

namespace vx {

// The monochrome rendition of a PC attribute: foreground and background 0..15 (-1: the
// terminal's default, shown as 7 on 0), with the attributes that are not colours.
struct TextAttributes {
  int foreground = -1, background = -1;
  bool bold = false, underline = false, blink = false, reverse = false;
};
std::string monochromeRendition(const TextAttributes& a);

class MonochromeFilter {
 public:
  // The bytes with every colour escape replaced; an escape sequence split between calls is
  // held back until it is whole.
  std::string filter(std::string_view bytes);
  // What takes the place of a rendition sequence (a control sequence ending in m), with the
  // attributes it sets taken in.
  std::string rendition(const Sequence& s);

 private:
  void apply(std::string_view parameters);

  TextAttributes attributes_;
  TextTokenizer tokenizer_;  // for filter()
};

}  // namespace vx
