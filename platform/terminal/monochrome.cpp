#include "platform/terminal/monochrome.h"

#include <vector>

namespace vx {

namespace {

bool lightBackground(int background) { return background == 7 || background >= 9; }

}  // namespace

std::string monochromeRendition(const TextAttributes& a) {
  const int fg = a.foreground < 0 ? 7 : a.foreground;
  const int bg = a.background < 0 ? 0 : a.background;
  std::string s = "\033[0";
  if (a.bold || fg >= 8) s += ";1";
  if (a.underline || fg == 1 || fg == 9) s += ";4";
  if (a.blink) s += ";5";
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
      value = value * 10 + (c - '0');
    }
  }
  codes.push_back(value);
  TextAttributes& a = attributes_;
  for (size_t i = 0; i < codes.size(); ++i) {
    int c = codes[i];
    if (c == 0) {
      a = TextAttributes{};
    } else if (c == 1) {
      a.bold = true;
    } else if (c == 22) {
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

std::string MonochromeFilter::filter(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    if (pending_.empty()) {
      if (c == '\033')
        pending_.push_back(c);
      else
        out.push_back(c);
      continue;
    }
    pending_.push_back(c);
    if (pending_.size() == 2) {
      if (c != '[') {  // not a control sequence: passes as it is
        out += pending_;
        pending_.clear();
      }
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x40 && b <= 0x7E) {  // the final byte
      if (c == 'm') {
        apply(std::string_view(pending_).substr(2, pending_.size() - 3));
        out += monochromeRendition(attributes_);
      } else {
        out += pending_;
      }
      pending_.clear();
    } else if (b < 0x20 || pending_.size() > 64) {  // not a sequence after all
      out += pending_;
      pending_.clear();
    }
  }
  return out;
}

}  // namespace vx
