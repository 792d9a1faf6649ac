/*
 * Turns colour renditions into colourless ones while remembering the attributes in force. Bytes
 * pass through the tokenizer to a local sink, which copies text and controls and hands each plain
 * m sequence to the rendition step. That step first updates the stored attributes, then writes
 * them all out, so sequences must arrive in stream order.
 */
#include "platform/terminal/monochrome.h"

#include <algorithm>
#include <vector>

namespace vx {

namespace {

// 8 counts as dark, although it is in the bright range.
bool lightBackground(int background) { return background == 7 || background >= 9; }

}  // namespace

std::string monochromeRendition(const TextAttributes& a) {
  const int fg = a.foreground < 0 ? 7 : a.foreground;
  const int bg = a.background < 0 ? 0 : a.background;
  std::string s = "\033[0";
  // Colour 9 meets this test and the next, giving ESC[0;1;4m.
  if (a.bold || fg >= 8) s += ";1";
  if (a.underline || fg == 1 || fg == 9) s += ";4";
  if (a.blink) s += ";5";
  // Reverse on a light background cancels out: both true adds no 7.
  if (a.reverse != lightBackground(bg)) s += ";7";
  return s + "m";
}

void MonochromeFilter::apply(std::string_view parameters) {
  std::vector<int> codes;
  int value = 0;
  for (char c : parameters) {
    if (c == ';' || c == ':') {
      codes.push_back(value);
      value = 0;
    } else if (c >= '0' && c <= '9') {
      value = std::min(value * 10 + (c - '0'), 99999);  // a longer number is no code either
    }
  }
  // The last number has no separator after it; empty parameters thus give one 0, a reset.
  codes.push_back(value);
  TextAttributes& a = attributes_;
  // An index, since 38 and 48 jump over their values: in 38;5;196;1 i moves to 196, and the
  // increment then reaches 1.
  for (size_t i = 0; i < codes.size(); ++i) {
    int c = codes[i];
    if (c == 0) {
      a = TextAttributes{};
    } else if (c == 1) {
      a.bold = true;
    } else if (c == 22) {
      // A foreground of 8 or more still renders bold after this.
      a.bold = false;
    } else if (c == 4) {
      a.underline = true;
    } else if (c == 24) {
      a.underline = false;
    } else if (c == 5) {
      a.blink = true;
    } else if (c == 25) {
      a.blink = false;
    } else if (c == 7) {
      a.reverse = true;
    } else if (c == 27) {
      a.reverse = false;
    } else if (c >= 30 && c <= 37) {
      a.foreground = c - 30;
    } else if (c == 39) {
      a.foreground = -1;
    } else if (c >= 40 && c <= 47) {
      a.background = c - 40;
    } else if (c == 49) {
      a.background = -1;
    } else if (c >= 90 && c <= 97) {
      a.foreground = 8 + c - 90;
    } else if (c >= 100 && c <= 107) {
      a.background = 8 + c - 100;
    } else if (c == 38 || c == 48) {
      // An indexed or direct colour has no PC equivalent: its values are skipped.
      if (i + 1 < codes.size()) i += codes[i + 1] == 5 ? 2 : codes[i + 1] == 2 ? 4 : 1;
    }
  }
}

std::string MonochromeFilter::rendition(const Sequence& s) {
  apply(s.parameters);
  return monochromeRendition(attributes_);
}

std::string MonochromeFilter::filter(std::string_view bytes) {
  struct Sink : TextSink {
    MonochromeFilter& filter;
    std::string out;
    explicit Sink(MonochromeFilter& f) : filter(f) {}
    void text(const uint8_t* data, size_t n) override {
      out.append(reinterpret_cast<const char*>(data), n);
    }
    void control(uint8_t b) override { out.push_back(static_cast<char>(b)); }
    void sequence(const Sequence& s) override {
      if (s.is('m') && s.intermediates.empty())
        out += filter.rendition(s);
      else
        out += s.bytes;
    }
  } sink(*this);
  sink.out.reserve(bytes.size());
  tokenizer_.feed(bytes, sink);
  // A member of a local is not moved implicitly, so without std::move the string would be copied.
  return std::move(sink.out);
}

}  // namespace vx
