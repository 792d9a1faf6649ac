/*
 * Presents a text console over standard input and output. Output gathers in out_, translated from
 * code page 437 to UTF-8 when wanted, and goes out in blocks; keys are read ahead into keys_. The
 * terminal settings found at construction live in file-level variables, where a signal handler can
 * reach them. beginServing switches to raw input, suspend and resume go back to the found settings
 * and return, and restore ends the session.
 */
#include "platform/linux_console.h"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/exit.h"
#include "platform/signals.h"

namespace vx {

namespace {

// The terminal as it was found, for putting it back from anywhere, signal handlers included.
termios savedTermios;
// savedTermios means nothing until this is true, so each use of it tests this first.
bool haveSavedTermios = false;
// Set by raw mode and by escape sequences, so that output which never had either gets no reset
// sequence.
bool terminalTouched = false;

// Keeps to tcsetattr and write, which are allowed in a signal handler, and leaves the gathered
// output alone.
void restoreFromSignal() {
  if (haveSavedTermios) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTermios);
  if (terminalTouched) {
    static const char reset[] = "\033[0m\033[?25h";
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, reset, sizeof reset - 1);
  }
}

// Carries on after short writes and interruptions. A full non-blocking descriptor is retried after
// polls of up to 100 ms, without an overall limit; other failures return false.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 100);
      continue;
    }
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

LinuxConsole::LinuxConsole() : inTty_(isatty(STDIN_FILENO)), outTty_(isatty(STDOUT_FILENO)) {
  // Without this call nl_langinfo below would describe the "C" locale and not the user's.
  std::setlocale(LC_CTYPE, "");
  const char* charset = std::getenv("VORLIX_CHARSET");
  std::string cs = charset ? charset : "";
  if (cs == "raw")
    translate_ = false;
  else if (cs == "cp437")
    translate_ = true;
  else if (!cs.empty())
    throw HostError("bad VORLIX_CHARSET value '" + cs + "': expected raw or cp437");
  else
    translate_ = outTty_ && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (inTty_ && tcgetattr(STDIN_FILENO, &savedTermios) == 0) haveSavedTermios = true;
  signals::setTerminalRestore(&restoreFromSignal);
}

LinuxConsole::~LinuxConsole() { restore(); }

void LinuxConsole::write(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    if (translate_ && b >= 0x80)
      cp437::appendUtf8(out_, b);
    else
      out_.push_back(static_cast<char>(b));
    // Only output that is not a terminal has its position counted from the text.
    if (!outTty_) {
      int columns = 0, rowsMinusOne = 0;
      switch (b) {
        case '\r':
          trackColumn_ = 0;
          break;
        case '\n':
          ++trackRow_;
          trackColumn_ = 0;
          break;
        case '\b':
          if (trackColumn_ > 0) --trackColumn_;
          break;
        case 7:
          break;
        default:
          if (b >= 0x20) {
            screenSize(columns, rowsMinusOne);
            // An unknown width counts as 80: the 80th character brings the column to 80, which
            // becomes column 0 of the next row.
            if (++trackColumn_ >= (columns > 0 ? columns : 80)) {
              trackColumn_ = 0;
              ++trackRow_;
            }
          }
      }
    }
  }
  // Shorter output stays in out_ until more arrives or flush() is called.
  if (out_.size() >= 4096) flush();
}

void LinuxConsole::emit(std::string_view bytes) {
  out_.append(bytes);
  if (outTty_) terminalTouched = true;
}

void LinuxConsole::flush() {
  if (out_.empty()) return;
  writeAll(STDOUT_FILENO, out_.data(), out_.size());
  out_.clear();
}

void LinuxConsole::writeError(std::string_view text) {
  writeAll(STDERR_FILENO, text.data(), text.size());
}

void LinuxConsole::clearScreen() {
  emit("\033[H\033[2J");
  trackRow_ = trackColumn_ = 0;
}

void LinuxConsole::setCursor(int row, int column) {
  // Rows and columns count from 0 here but from 1 in the sequence: row 0, column 4 sends "1;5H".
  emit("\033[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
  trackRow_ = row;
  trackColumn_ = column;
}

void LinuxConsole::getCursor(int& row, int& column) {
  row = trackRow_;
  column = trackColumn_;
}

// Without a terminal size or the two variables, columns is 0 and rowsMinusOne is -1, so callers
// have to handle both.
void LinuxConsole::screenSize(int& columns, int& rowsMinusOne) {
  winsize ws{};
  if (outTty_ && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    columns = ws.ws_col;
    rowsMinusOne = ws.ws_row - 1;
    return;
  }
  const char* c = std::getenv("COLUMNS");
  const char* l = std::getenv("LINES");
  columns = c ? std::atoi(c) : 0;
  rowsMinusOne = (l ? std::atoi(l) : 0) - 1;
}

void LinuxConsole::clearWindow(int, int, int, int, uint8_t) {}

void LinuxConsole::getCursorShape(int& start, int& end) {
  start = 6;
  end = 7;
}

void LinuxConsole::setCursorShape(int start, int end) {
  if (!outTty_) return;
  // Bit 0x20 of start hides the cursor, 0 to 15 gives a steady block, and other shapes give the
  // terminal's default.
  if (start & 0x20)
    emit("\033[?25l");
  else if (start == 0 && end == 15)
    emit("\033[?25h\033[2 q");
  else
    emit("\033[?25h\033[0 q");
}

int LinuxConsole::videoMode() {
  if (graphicsMode_ >= 0) return graphicsMode_;
  // The mere presence of NO_COLOR decides, even with an empty value.
  return std::getenv("NO_COLOR") ? 7 : 3;
}

// Polls with no timeout first, so the read does not block. End-of-file or a real error ends input
// for good; after EINTR or EAGAIN n is -1 and the loop adds nothing.
void LinuxConsole::fillKeys() {
  if (inputEnded_) return;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return;
  uint8_t buf[256];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    inputEnded_ = true;
    return;
  }
  for (ssize_t i = 0; i < n; ++i) keys_.push_back(buf[i]);
}

bool LinuxConsole::keyWaiting() {
  if (keys_.empty()) fillKeys();
  return !keys_.empty();
}

// Keys already held are handed out before the end of input shows as 0.
uint8_t LinuxConsole::readKey() {
  while (!keyWaiting()) {
    if (inputEnded_) return 0;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    ::poll(&p, 1, -1);
  }
  uint8_t b = keys_.front();
  keys_.pop_front();
  return b;
}

void LinuxConsole::raw() {
  if (!haveSavedTermios) return;
  // Starting from the found settings keeps repeated calls from building on each other. With ICRNL
  // off, Enter arrives as carriage return.
  termios t = savedTermios;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  t.c_lflag |= ISIG;  // Ctrl-C stays the break signal
  // A read returns as soon as one byte is there, with no timer.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
  terminalTouched = true;
}

void LinuxConsole::beginServing() {
  serving_ = true;
  raw();
}

void LinuxConsole::suspend() {
  flush();
  // serving_ stays set, which is how resume() knows to go back to raw mode.
  if (haveSavedTermios) tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
}

void LinuxConsole::resume() {
  if (serving_) raw();
}

void LinuxConsole::restore() {
  // Gathered text must go out before the reset sequence. Clearing the flag afterwards keeps the
  // destructor's second call from sending that sequence again.
  flush();
  restoreFromSignal();
  terminalTouched = false;
  serving_ = false;
}

}  // namespace vx
