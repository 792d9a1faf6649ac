/*
 * Splits the parameters of each rendition sequence at ';' and lets every field, from left to
 * right, fill or empty one text slot per kind of attribute. The slots last from one apply() to the
 * next, so a sequence changes only what it names. sequence() joins the filled ones behind a reset.
 */
#include "platform/terminal/rendition.h"

#include <vector>

namespace vx {

namespace {

// The number a field (digits, with sub-parameters after ':') begins with; an empty field is 0.
int leadingNumber(std::string_view field) {
  int value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    // Stops growing at six digits, so a long run of digits cannot overflow the int.
    value = value < 100000 ? value * 10 + (c - '0') : value;
  }
  return value;
}

}  // namespace

void RenditionInForce::apply(std::string_view parameters) {
  std::vector<std::string_view> fields;
  for (size_t from = 0;;) {
    const size_t to = parameters.find(';', from);
    // Empty parameters still give one empty field, which reads as 0: ESC [ m resets, and so does
    // the last field of "1;".
    fields.push_back(parameters.substr(from, to == std::string_view::npos ? to : to - from));
    if (to == std::string_view::npos) break;
    from = to + 1;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    const int code = leadingNumber(fields[i]);
    const std::string field(fields[i]);
    // Keeps the field's text, not its number, so that "4:3" is given back with its sub-parameter.
    auto set = [&](Slot s) { slots_[s] = field; };
    auto clear = [&](Slot s) { slots_[s].clear(); };
    switch (code) {
      case 0:
        for (std::string& s : slots_) s.clear();
        break;
      case 1:
      case 2:
        set(kIntensity);
        break;
      case 22:
        clear(kIntensity);
        break;
      case 3:
        set(kItalic);
        break;
      case 23:
        clear(kItalic);
        break;
      case 4:
      case 21:
        set(kUnderline);
        break;
      case 24:
        clear(kUnderline);
        break;
      case 5:
      case 6:
        set(kBlink);
        break;
      case 25:
        clear(kBlink);
        break;
      case 7:
        set(kReverse);
        break;
      case 27:
        clear(kReverse);
        break;
      case 8:
        set(kHidden);
        break;
      case 28:
        clear(kHidden);
        break;
      case 9:
        set(kCrossed);
        break;
      case 29:
        clear(kCrossed);
        break;
      case 39:
        clear(kFg);
        break;
      case 49:
        clear(kBg);
        break;
      case 38:
      case 48: {
        // An indexed (5;n) or direct (2;r;g;b) colour in the ';' form takes the fields after
        // it; in the ':' form it is one field.
        std::string colour = field;
        if (field.find(':') == std::string::npos && i + 1 < fields.size()) {
          const int form = leadingNumber(fields[i + 1]);
          const size_t more = form == 5 ? 2 : form == 2 ? 4 : 1;
          // Moves the outer loop's i as well, so colour values are not read as codes: "38;5;1;4"
          // stores "38;5;1" and goes on at 4. A colour cut short ends with the last field.
          for (size_t k = 1; k <= more && i + 1 < fields.size(); ++k)
            colour += ";" + std::string(fields[++i]);
        }
        slots_[code == 38 ? kFg : kBg] = colour;
        break;
      }
      default:
        if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97))
          set(kFg);
        else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107))
          set(kBg);
        break;
    }
  }
}

std::string RenditionInForce::sequence() const {
  std::string s = "\033[0";
  // With "1" and "31" kept this gives ESC [ 0;1;31 m; with nothing kept, a plain reset.
  for (const std::string& slot : slots_)
    if (!slot.empty()) s += ";" + slot;
  return s + "m";
}

}  // namespace vx
