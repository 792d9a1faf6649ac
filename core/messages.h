#pragma once
// The one way the server reports its own problems and ends: messages of severity error or
// warning, server exit and system error exit. Every piece of a message that came from outside
// (a file name, a command, a string of the board, a word of the command line, a setting) is
// put in as shownText() gives it, so that the message shows its control bytes and never
// obeys them.

#include <string>
#include <string_view>

#include "platform/terminal/shown_text.h"

namespace vx {

class Console;

// printf-style formatting into a string.
std::string cformat(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Messages {
 public:
  explicit Messages(Console& console) : console_(console) {}

  // "error: <text>" or "warning: <text>" on standard error; an error ends the server with
  // exit code 1.
  // A help line, when given, follows the message on a line of its own.
  void message(int severity, const std::string& text, const std::string& help = "");
  [[noreturn]] void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void errorWithHelp(const std::string& help, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Ends the server with the exit code, putting back the saved cursor shape.
  [[noreturn]] void serverExit(int code);
  // "<name>: <text of the error>" on standard error, then server exit with code 1; the name
  // (a file's) is shown as shownText() shows it. A help line, when given, follows on a line of
  // its own.
  [[noreturn]] void systemErrorExit(const std::string& name, const std::string& errorText,
                                    const std::string& help = "");

 private:
  // Every message goes out here: after the screen's text so far, on standard error.
  void write(std::string_view lines);

  Console& console_;
};

}  // namespace vx
