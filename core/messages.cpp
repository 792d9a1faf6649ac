#include "core/messages.h"

#include <cstdarg>
#include <cstdio>

#include "platform/system/exit.h"
#include "platform/terminal/console.h"

namespace vx {

static std::string vformat(const char* format, va_list args) {
  va_list copy;
  // Measuring uses up the list it is given, so it runs on a copy and leaves args for the second
  // pass.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is room for the terminator: "abc" gives n = 3 and is written with a limit of 4.
  // A negative n, a formatting failure, leaves the string empty.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string cformat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  return s;
}

void Messages::message(int severity, const std::string& text, const std::string& help) {
  // Standard error, as Unix programs report their problems; the screen's text so far goes out
  // first, so that the line comes after it.
  std::string line = std::string((severity & 1) ? "error" : "warning") + ": " + text + "\n";
  if (!help.empty()) line += help + "\n";
  write(line);
  if (severity & 1) serverExit(1);
}

void Messages::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  message(1, text);
  serverExit(1);  // not reached: message() ends the server
}

void Messages::errorWithHelp(const std::string& help, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  message(1, text, help);
  serverExit(1);  // not reached: message() ends the server
}

void Messages::warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  message(0, text);
}

// Ends by exception, so nothing after a call runs and any output must be written before it.
void Messages::serverExit(int code) { throw ExitRequest{code, true}; }

void Messages::systemErrorExit(const std::string& name, const std::string& errorText,
                               const std::string& help) {
  std::string lines = shownText(name) + ": " + errorText + "\n";
  if (!help.empty()) lines += help + "\n";
  write(lines);
  serverExit(1);
}

void Messages::write(std::string_view lines) {
  console_.flush();
  console_.writeError(lines);
}

}  // namespace vx
