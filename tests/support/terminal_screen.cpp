/*
 * Emulates a terminal in memory with libvterm so that tests can inspect what a program drew. Bytes
 * go in through feed(), which updates the screen and may queue replies that takeAnswers() drains.
 * Once attached, both happen on each piece of server output, and the query methods read the
 * resulting cells, with rows and columns counted from 0.
 */
#include "support/terminal_screen.h"

#include <vterm.h>

#include "support/server_process.h"

namespace vx::test {

TerminalScreen::TerminalScreen(int rows, int columns) : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

// Frees the screen too, which belongs to vt_.
TerminalScreen::~TerminalScreen() { vterm_free(vt_); }

void TerminalScreen::feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

std::string TerminalScreen::takeAnswers() {
  std::string out;
  char buf[256];
  while (size_t n = vterm_output_read(vt_, buf, sizeof buf)) out.append(buf, n);
  return out;
}

void TerminalScreen::attach(ServerProcess& server) {
  // Holds this object and the server by reference, so both must outlive any call of it. It
  // replaces an earlier onOutput.
  server.onOutput = [this, &server](std::string_view bytes) {
    feed(bytes);
    std::string answers = takeAnswers();
    if (!answers.empty()) server.type(answers);
  };
}

std::string TerminalScreen::rowText(int row) const {
  char buf[1024];
  // End row and end column are exclusive.
  VTermRect rect{row, row + 1, 0, columns_};
  size_t n = vterm_screen_get_text(screen_, buf, sizeof buf, rect);
  return std::string(buf, n);
}

// Searches row by row, so text wrapped onto the next row is not found.
bool TerminalScreen::shows(std::string_view text) const {
  for (int r = 0; r < rows_; ++r)
    if (rowText(r).find(text) != std::string::npos) return true;
  return false;
}

namespace {
// Gives -1 for the default colour, the palette index, or -2 for a direct RGB colour.
int colourIndex(const VTermColor& c, bool fg) {
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return -2;
}
}  // namespace

int TerminalScreen::foreground(int row, int column) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  return colourIndex(cell.fg, true);
}

int TerminalScreen::background(int row, int column) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  return colourIndex(cell.bg, false);
}

char32_t TerminalScreen::character(int row, int column) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  // Combining marks after the base character are left out.
  return cell.chars[0];
}

TerminalScreen::Rendition TerminalScreen::rendition(int row, int column) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  return {.bold = cell.attrs.bold != 0,
          .underline = cell.attrs.underline != 0,
          .blink = cell.attrs.blink != 0,
          .reverse = cell.attrs.reverse != 0};
}

int TerminalScreen::cursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row;
}

int TerminalScreen::cursorColumn() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}

}  // namespace vx::test
