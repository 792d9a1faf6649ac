#pragma once
// A terminal for tests, on libvterm: it is fed what a program writes to its terminal, keeps
// the screen (characters, colours, cursor) and gives the answers the terminal would send
// back (cursor position reports, device attributes).

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace vx::test {

class ServerProcess;

class TerminalScreen {
 public:
  TerminalScreen(int rows, int columns);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  void feed(std::string_view bytes);
  std::string takeAnswers();
  // Makes this the server's terminal: its output is fed here and the answers typed back.
  void attach(ServerProcess& server);

  std::string rowText(int row) const;
  // Whether the screen shows the text on some row.
  bool shows(std::string_view text) const;
  // The indexed colour of a cell (-1 when it has the default colour).
  int foreground(int row, int column) const;
  int background(int row, int column) const;
  char32_t character(int row, int column) const;
  // The attributes of a cell that are not colours.
  struct Rendition {
    bool bold = false, underline = false, blink = false, reverse = false;
    bool operator==(const Rendition&) const = default;
  };
  Rendition rendition(int row, int column) const;
  int cursorRow() const;
  int cursorColumn() const;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  int rows_, columns_;
};

}  // namespace vx::test
