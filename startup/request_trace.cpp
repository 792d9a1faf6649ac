/*
 * Follows the events of the link and writes them out as lines of text. requestBegins opens a
 * record, field and hostPath add to it while the request is served, and requestEnds matches it
 * against the layout of its class and writes one line. Plain bytes are only counted;
 * requestBegins, bootStep and timedOut write that count out first, so that its line comes before
 * theirs. inRequest_ decides how events are treated: fields outside a request are dropped, and a
 * timeout inside one is left to the request's own line.
 */
#include "startup/request_trace.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "core/protocol.h"
#include "core/request_layouts.h"
#include "platform/host/error_code.h"
#include "services/file_lookup.h"

namespace vx {

namespace {

// The longest part of a string that a line shows.
constexpr size_t kShownText = 60;

using Field = RequestTrace::Field;

// The text in quotes, with quotes, backslashes and bytes outside printable ASCII escaped;
// at most `most` bytes of it.
std::string escaped(std::string_view text, size_t most) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < most; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  out += '"';
  return out;
}

// `length` is the length announced on the link, which may differ from the bytes held in `text`. A
// 75-byte string shows its first 60 bytes, then ... and (75 bytes); 4 bytes held of an announced
// 10 are shown whole, followed by (10 bytes).
std::string quoted(std::string_view text, int32_t length) {
  std::string out = escaped(text, kShownText);
  if (text.size() > kShownText) out += "...";
  // The length sent, when the text shown is not all of it.
  if (text.size() > kShownText || static_cast<int64_t>(text.size()) != length)
    out += " (" + std::to_string(length) + " bytes)";
  return out;
}

std::string errorWithText(int32_t code) {
  std::string out = std::to_string(code);
  // Zero is left bare, without asking for a text; a code that has no text is shown as its number
  // alone.
  if (code == 0) return out;
  if (const char* text = errorText(code)) out += std::string(" (") + text + ")";
  return out;
}

std::string accessName(bool create, int32_t code) {
  std::string out = std::to_string(code);
  const ModeRow* row = accessModeLookup(create, code);
  if (!row) return out + " (invalid)";
  const char* access = row->access == FileAccess::read    ? "read"
                       : row->access == FileAccess::write ? "write"
                                                          : "read/write";
  const bool binary = std::string_view(row->streamMode).find('b') != std::string_view::npos;
  return out + " (" + access + (binary ? " binary" : " text") + ")";
}

std::string named(int32_t value, std::initializer_list<std::pair<int32_t, const char*>> names) {
  std::string out = std::to_string(value);
  for (auto [v, name] : names)
    if (v == value) return out + " (" + name + ")";
  return out;
}

std::string hex(int32_t value) {
  char buf[16];
  // The cast shows negative values as their 32-bit pattern, so -1 becomes 0xFFFFFFFF.
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(value));
  return buf;
}

std::string keyName(int32_t key) {
  std::string out = std::to_string(key);
  // Only printable ASCII gets a character beside its number: 65 shows as 65 'A', 13 just as 13.
  if (key >= 0x20 && key < 0x7F) out += std::string(" '") + static_cast<char>(key) + "'";
  return out;
}

// The value of a field as the layout says it shows.
std::string shown(char how, const Field& f) {
  switch (how) {
    case 's':
      if (f.refused)
        return f.value < 0 ? "refused (length " + std::to_string(f.value) + ")"
                           : "refused (" + std::to_string(f.value) + " bytes, too long)";
      return quoted(f.text, f.value);
    case 'd':
      // The value of a single byte is the byte itself, not a count, so it must be counted as one
      // here; for a run of bytes the value is already the count.
      return std::to_string(f.kind == LinkField::kByte ? (f.whole ? 1 : 0) : f.value) + " bytes";
    case 'x':
      return hex(f.value);
    case 'b':
      return hex(f.value);
    case 'B':
      return std::to_string(f.value);
    case 'e':
      return errorWithText(f.value);
    case 'a':
      return accessName(false, f.value);
    case 'c':
      return accessName(true, f.value);
    case 'o':
      // Only the low 16 bits count, taken as signed: a word of 65535 is -1 and shows as "from
      // start".
      return named(static_cast<int16_t>(f.value),
                   {{-1, "from start"}, {0, "from here"}, {1, "from end"}});
    case 'k':
      return keyName(f.value);
    case 'm':
      return named(f.value, {{0, "hidden"}, {1, "as saved"}, {2, "block"}});
    case 'M':
      return named(f.value, {{0, "copy"}, {3, "exclusive or"}});
    case 'f':
      return named(f.value, {{-1, "a line"}, {0, "end of file"}});
    case 'y':
      return named(f.value, {{-1, "a key waits"}, {0, "none"}});
    default:
      return std::to_string(f.value);
  }
}

// Pairs each layout letter with the kinds of field it may describe. This is where x and b differ,
// which print alike: x stands for a word, b for a byte. A new letter for anything but a word needs
// a case here as well as in shown().
bool fits(char how, LinkField::Kind kind) {
  switch (how) {
    case 's':
      return kind == LinkField::kString;
    case 'd':
      return kind == LinkField::kBytes || kind == LinkField::kByte;
    case 'b':
    case 'B':
      return kind == LinkField::kByte;
    default:
      return kind == LinkField::kWord;
  }
}

// Shows the fields of one direction along the layout's part for it; false once one was cut
// short by a timeout (the fields after it did not move).
bool showFields(const char* spec, std::vector<const Field*>& fields, std::string& out) {
  // The spec is a list of name:letter items parted by single spaces, with _ for a space inside a
  // name; each item must have its colon and letter, as neither is checked. For "handle:w data:d",
  // a word of 5 and a run of 12 bytes give "handle 5, 12 bytes".
  size_t next = 0;
  bool first = true;
  std::string_view s = spec;
  while (!s.empty()) {
    size_t end = s.find(' ');
    std::string_view item = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end + 1);
    size_t colon = item.find(':');
    std::string name(item.substr(0, colon));
    for (char& c : name)
      if (c == '_') c = ' ';
    const char how = item[colon + 1];
    if (next >= fields.size()) break;
    const Field& f = *fields[next];
    // A mismatch uses up no field. For d the item is skipped and the same field is tried on the
    // next one; for other letters the layout is given up, and the remaining fields are listed as
    // extra below.
    if (!fits(how, f.kind)) {
      if (how == 'd') continue;  // no bytes moved: a count of 0 or less
      break;
    }
    ++next;
    // Tested before the i items are passed over, so a timeout in a field that is otherwise not
    // shown still gets reported.
    if (!f.whole) {
      out += first ? "" : ", ";
      out += name + " cut short by a timeout";
      return false;
    }
    if (how == 'i') continue;
    out += first ? "" : ", ";
    first = false;
    if (how != 'd') out += name + " ";
    out += shown(how, f);
  }
  // Fields the layout does not know (a handler that moved more than it says).
  for (; next < fields.size(); ++next) {
    out += first ? "" : ", ";
    first = false;
    out += "extra " + shown(fields[next]->kind == LinkField::kString ? 's' : 'w', *fields[next]);
  }
  return true;
}

double steadyMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

}  // namespace

RequestTrace::RequestTrace(Write write, Now now) : write_(std::move(write)), now_(std::move(now)) {
  // The start time is captured once, when the lambda is made, so the times count from
  // construction. The steady clock keeps them from jumping when the system time is set.
  if (!now_) now_ = [since = std::chrono::steady_clock::now()] { return steadyMs(since); };
}

RequestTrace::~RequestTrace() {
  try {
    // A request still open is written with the fields it has so far. Nothing may escape from here,
    // since an exception leaving a destructor ends the process.
    if (inRequest_) requestEnds();
    summariseText();
  } catch (...) {  // a trace that cannot be written any more
  }
}

void RequestTrace::line(double at, std::string_view body) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%10.3f ms ", at);
  std::string text = stamp;
  text += body;
  text += '\n';
  // The line goes out in one call, complete with its stamp and newline.
  write_(text);
}

void RequestTrace::summariseText() {
  if (text_ == 0) return;
  line(textSince_, "text " + std::to_string(text_) + (text_ == 1 ? " byte" : " bytes"));
  text_ = 0;
}

void RequestTrace::plainText(size_t n) {
  if (n == 0) return;
  // The run is stamped with the time of its first byte, although its line is written later.
  if (text_ == 0) textSince_ = now_();
  text_ += n;
}

void RequestTrace::idle() { summariseText(); }

void RequestTrace::bootStep(std::string_view what) {
  summariseText();
  // The boot file that the step sent, opened just before it.
  line(now_(), "boot " + std::string(what) + takePaths());
}

void RequestTrace::timedOut() {
  if (inRequest_) return;  // the request's line says where it struck
  summariseText();
  line(now_(), "timeout");
}

void RequestTrace::requestBegins(int serviceClass) {
  // A request that was never closed is written before its fields are overwritten.
  if (inRequest_) requestEnds();
  // A literal is a single byte of text and not a request: inRequest_ stays false, so a requestEnds
  // that follows does nothing.
  if (serviceClass == service::kLiteral) return plainText(1);
  summariseText();
  inRequest_ = true;
  serviceClass_ = serviceClass;
  began_ = now_();
  fields_.clear();
  paths_.clear();
}

void RequestTrace::hostPath(std::string_view path, bool reached) {
  paths_.emplace_back(path, reached);
}

std::string RequestTrace::takePaths() {
  // The host files reached; when none was, where they were looked for.
  bool reached = false;
  // One path reached is enough to leave out the ones that were only tried; if none was reached,
  // all of them are listed.
  for (const auto& [path, found] : paths_) reached = reached || found;
  std::string shown;
  size_t n = 0;
  for (const auto& [path, found] : paths_) {
    if (found != reached) continue;
    shown += n++ ? ", " : "";
    shown += escaped(path, path.size());
  }
  paths_.clear();
  if (n == 0) return "";
  return (reached ? (n > 1 ? "; host files " : "; host file ") : "; looked for ") + shown;
}

void RequestTrace::field(const LinkField& f) {
  if (!inRequest_) return;
  // Bytes moved one at a time, or in several blocks, are one run of bytes; the function code
  // and a single byte stay bytes of their own.
  const bool hasCode = codedClass(serviceClass_) != nullptr;
  // With a coded class the first field is the function code, and while it stands alone nothing may
  // be merged into it. A code followed by blocks of 512, 512 and 100 bytes is kept as two fields,
  // the code and a run of 1124 bytes.
  if ((f.kind == LinkField::kByte || f.kind == LinkField::kBytes) && !fields_.empty() &&
      !(hasCode && fields_.size() == 1)) {
    Field& last = fields_.back();
    if (last.fromBoard == f.fromBoard &&
        (last.kind == LinkField::kBytes || last.kind == LinkField::kByte)) {
      auto count = [](LinkField::Kind kind, bool whole, int32_t value) {
        return kind == LinkField::kBytes ? value : (whole ? 1 : 0);
      };
      last.value = count(last.kind, last.whole, last.value) + count(f.kind, f.whole, f.value);
      last.kind = LinkField::kBytes;
      // One part that was cut short marks the whole run as cut short.
      last.whole = last.whole && f.whole;
      return;
    }
  }
  fields_.push_back({f.kind, f.fromBoard, f.whole, f.refused, f.value, std::string(f.text)});
}

std::string RequestTrace::describe(int serviceClass, const std::vector<Field>& fields) {
  const CodedClass* coded = codedClass(serviceClass);
  std::string out = coded ? coded->name : "SERVER";
  size_t first = 0;  // the first field after the function code
  const RequestLayout* layout = nullptr;
  if (coded) {
    // describe needs the code to choose a layout, so without a complete one the line ends early.
    if (fields.empty() || fields[0].kind != LinkField::kByte) return out + " (no function code)";
    if (!fields[0].whole) return out + " function code cut short by a timeout; notice, no reply";
    const int code = fields[0].value;
    layout = coded->find(code);
    if (!layout) return out + " " + std::to_string(code) + " unknown; notice, no reply";
    first = 1;
  } else if (serviceClass == service::kStopServer) {
    layout = &kStopLayout;
  } else if (serviceClass == service::kForthCommand) {
    layout = &kForthCommandLayout;
  } else if (serviceClass == service::kTransparentData) {
    layout = &kTransparentDataLayout;
  } else if (serviceClass < 0) {
    return out + " class byte cut short by a timeout; notice";
  } else {
    return out + " class " + std::to_string(serviceClass) + " unknown; notice";
  }
  out += " ";
  out += layout->name;

  // Sorting by direction keeps the order within each side, which is what lets each half be matched
  // against its own part of the layout.
  std::vector<const Field*> request, reply;
  for (size_t i = first; i < fields.size(); ++i)
    (fields[i].fromBoard ? request : reply).push_back(&fields[i]);
  std::string args;
  const bool requestWhole = showFields(layout->request, request, args);
  if (!args.empty()) out += " " + args;
  if (!requestWhole) return out + " -> timeout, no reply";
  std::string answer;
  showFields(layout->reply, reply, answer);
  // "no reply" is said only where the layout expects one; a request whose reply part is empty ends
  // after its arguments.
  if (!answer.empty())
    out += " -> " + answer;
  else if (*layout->reply != '\0')
    out += " -> no reply";
  return out;
}

void RequestTrace::requestEnds() {
  if (!inRequest_) return;
  // Cleared before anything is written, so that if the write throws, the destructor does not try
  // the same request again.
  inRequest_ = false;
  std::string body = describe(serviceClass_, fields_) + takePaths();
  const double took = now_() - began_;
  // Only durations of a millisecond or more are shown: 0.9 adds nothing, 12.4 adds (12 ms).
  if (took >= 1.0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " (%.0f ms)", took);
    body += buf;
  }
  // Stamped with the time the request came in, not the time it was answered.
  line(began_, body);
}

}  // namespace vx
