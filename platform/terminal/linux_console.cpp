#include "platform/terminal/linux_console.h"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>

#include "platform/system/signals.h"
#include "platform/system/wait.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/shown_text.h"

namespace vx {

namespace {

// Whether two descriptors are the same terminal device.
bool sameTerminal(int a, int b) {
  struct stat sa, sb;
  return isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
         sa.st_rdev == sb.st_rdev;
}

// Two descriptors that write to the same file or pipe, neither of them a terminal.
bool sameFile(int a, int b) {
  struct stat sa, sb;
  return !isatty(a) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && !S_ISCHR(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// How long the terminal may take to answer where its cursor is.
constexpr int kCursorReplyMs = 1000;

// The terminal as it was found, for putting it back from anywhere, signal handlers included.
termios savedTermios;
bool haveSavedTermios = false;
bool terminalTouched = false;
bool outputIsTerminal = false;
bool plainTerminal = false;          // a terminal that gets no escape sequences
volatile bool modesChanged = false;  // the keyboard was put in raw mode
volatile bool blockCursor = false;   // the Forth system asked for a block cursor

// Writes what the terminal takes at once; a signal handler must never wait on a full screen.
void writeIfRoom(const char* text, size_t n) {
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) {
    [[maybe_unused]] ssize_t w = ::write(STDOUT_FILENO, text, n);
  }
}

void restoreFromSignal() {
  // Only a terminal whose modes the server changed is set back; keys typed for the Forth
  // system and not read go with the raw mode.
  if (haveSavedTermios && modesChanged) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTermios);
  if (terminalTouched && !plainTerminal) {
    static const char reset[] = "\033[0m\033[?25h";
    writeIfRoom(reset, sizeof reset - 1);
  }
  if (blockCursor && !plainTerminal) {
    static const char shape[] = "\033[0 q";  // the terminal's own cursor shape
    writeIfRoom(shape, sizeof shape - 1);
  }
  if (signals::outputMidLine() && outputIsTerminal) {  // after the attributes are reset
    static const char freshLine[] = "\r\n";
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, freshLine, sizeof freshLine - 1);
    signals::setOutputMidLine(false);
  } else if (signals::outputMidLine()) {  // a file or a pipe: its last line is ended
    static const char lineEnd[] = "\n";
    writeIfRoom(lineEnd, sizeof lineEnd - 1);
    signals::setOutputMidLine(false);
  }
}

bool translates(const ConsoleSettings& settings, bool outTty) {
  if (settings.charset == Charset::kRaw) return false;
  if (settings.charset == Charset::kCp437) return true;
  return outTty && utf8Locale();
}

// On a terminal the output is filtered, and C1 controls are read in the form the terminal
// reads them in a UTF-8 locale (C2 80..C2 9F). In another locale the terminal would read
// the bytes 0x80..0x9F as C1 controls: they are the board's text (the code page's letters,
// é is 0x82), so each shows as a stand-in rather than vanish. With the code page's glyphs
// translated, no byte above 0x7F reaches the terminal as itself.
TerminalTextSettings textSettings(const ConsoleSettings& settings, bool outTty, bool plain,
                                  bool noColor, bool canAskCursor) {
  TerminalTextSettings t;
  t.filter = outTty;
  t.monochrome = noColor;
  t.noSequences = plain;
  t.translate = translates(settings, outTty);
  t.followCursor = !canAskCursor;
  t.followLine = outTty;
  if (outTty && !t.translate) {
    if (utf8Locale())
      t.c1 = C1Form::kUtf8;
    else
      t.standInC1 = true;
  }
  return t;
}

// Select Graphic Rendition for the colours of a PC text attribute.
std::string attributeColours(uint8_t attribute) {
  static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // PC colour order -> ECMA-48 order
  int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x0F;
  int fgCode = fg < 8 ? 30 + ansi[fg] : 90 + ansi[fg - 8];
  int bgCode = bg < 8 ? 40 + ansi[bg] : 100 + ansi[bg - 8];
  return "\033[0;" + std::to_string(fgCode) + ";" + std::to_string(bgCode) + "m";
}

}  // namespace

LinuxConsole::LinuxConsole(const ConsoleSettings& settings)
    : keyboard_(settings.keyboard),
      inTty_(keyboard_ && isatty(STDIN_FILENO)),
      outTty_(isatty(STDOUT_FILENO)),
      errOnScreen_(outTty_ && sameTerminal(STDOUT_FILENO, STDERR_FILENO)),
      errInScreenFile_(!outTty_ && sameFile(STDOUT_FILENO, STDERR_FILENO)),
      caps_(outTty_ ? terminalCaps(settings.term) : TerminalCaps{}),
      plain_(!caps_.cursorAddressing),
      // A terminal that cannot be told where to put its cursor cannot be asked where it is.
      canAskCursor_(inTty_ && outTty_ && !plain_),
      noColor_(settings.noColor || !caps_.colours),
      noColorChosen_(settings.noColor),
      term_(settings.term),
      envColumns_(settings.columns),
      envLines_(settings.lines),
      text_(textSettings(settings, outTty_, plain_, noColor_, canAskCursor_),
            // The followed cursor moves over the whole screen, also below the rows that the
            // rows byte can say.
            [this](int& columns, int& rowsMinusOne) {
              int rows = 0;
              windowSize(columns, rows);
              rowsMinusOne = rows - 1;
            }) {
  if (inTty_ && tcgetattr(STDIN_FILENO, &savedTermios) == 0) haveSavedTermios = true;
  if (inTty_) decoder_ = std::make_unique<KeyDecoder>(settings.term, utf8Locale());
  outputIsTerminal = outTty_;
  plainTerminal = plain_;
  signals::setTerminalRestore(&restoreFromSignal);
}

LinuxConsole::~LinuxConsole() { restore(); }

// What the break handler wrote past the console moved the cursor too.
void LinuxConsole::followAsync() {
  if (const char* written = signals::takeAsyncText()) text_.followWritten(written);
}

void LinuxConsole::write(std::string_view bytes) {
  followAsync();
  text_.writeOwn(bytes, out_);
  wrote();
}

void LinuxConsole::writeBoard(std::string_view bytes) {
  followAsync();
  text_.write(bytes, out_);
  wrote();
}

void LinuxConsole::wrote() {
  if (outTty_) {
    // Where the line stands matters only to a terminal; output that carried escape sequences
    // (attributes among them) is undone at the end.
    signals::setOutputMidLine(text_.midLine());
    if (text_.sentSequence()) terminalTouched = true;
  }
  if (!outTty_ && !out_.empty()) {
    // A file or a pipe: whether its last line has its line end.
    signals::setOutputMidLine(out_.back() != '\n');
  }
  if (out_.size() >= kGatherLimit) flush();
}

void LinuxConsole::emit(std::string_view bytes) {
  if (plain_) return;
  out_.append(bytes);
  if (outTty_)
    terminalTouched = true;
  else if (!bytes.empty())
    signals::setOutputMidLine(bytes.back() != '\n');
}

// A screen that takes nothing (a pipe nobody reads) keeps the flush waiting, with the keys
// watched; a stop of the server drops what is left. A hotkey's own text, written while the
// flush waits, goes out after what was waiting already.
void LinuxConsole::flush() {
  if (flushing_) return;
  struct Flushing {
    bool& flag;
    explicit Flushing(bool& f) : flag(f) { flag = true; }
    ~Flushing() { flag = false; }
  } flushing(flushing_);
  while (!out_.empty()) {
    // The bytes go out from a buffer of their own (both keep their room for the next time).
    std::string& pending = flushed_;
    pending.swap(out_);
    const bool all = writeAll(STDOUT_FILENO, pending.data(), pending.size()) == pending.size();
    pending.clear();
    if (!all) {
      out_.clear();
      return;
    }
  }
}

void LinuxConsole::writeError(std::string_view text) {
  // On the terminal that shows the screen, the server's own line starts on a line of its own
  // when the board's text left the cursor inside one, and the board's text goes on at the
  // start of the line after it.
  if (errOnScreen_) {
    flush();  // the screen's text so far goes first
    if (text_.midLine()) writeAll(STDERR_FILENO, "\n", 1);
  }
  // Into the screen's own file or pipe, the same: after the screen's last line end.
  if (errInScreenFile_) {
    flush();
    if (signals::outputMidLine()) writeAll(STDERR_FILENO, "\n", 1);
  }
  writeAll(STDERR_FILENO, text.data(), text.size());
  if (errOnScreen_ && !text.empty()) {
    text_.setMidLine(text.back() != '\n');
    signals::setOutputMidLine(text_.midLine());
  }
  if (errInScreenFile_ && !text.empty()) signals::setOutputMidLine(text.back() != '\n');
}

void LinuxConsole::clearScreen() {
  if (plain_) {  // the clear becomes a line end
    out_.push_back('\n');
    wrote();
  }
  emit("\033[H\033[2J");
  text_.setCursor(0, 0);
  text_.setMidLine(false);  // the first line of an empty screen
  if (outTty_) signals::setOutputMidLine(false);
}

void LinuxConsole::setCursor(int row, int column) {
  emit("\033[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
  text_.setCursor(row, column);
  text_.setMidLine(true);
  if (outTty_) signals::setOutputMidLine(true);
}

// On a terminal that is being served, the terminal says where its cursor is: the cursor
// position report, followed by a device attributes request whose answer marks the end of
// the reply, so that keys typed meanwhile (even one that looks like a report) stay keys.
void LinuxConsole::getCursor(int& row, int& column) {
  followAsync();
  if (canAskCursor_ && serving_ && !inputEnded_) {
    finishDueKeys();
    out_.append("\033[6n\033[c");
    flush();
    std::vector<uint8_t> got;
    const Deadline end = Deadline::in(kCursorReplyMs);
    for (;;) {
      const int left = end.msLeft();
      if (left <= 0 || !readInput(left, got)) break;
      if (splitCursorReply(got).complete) break;
    }
    CursorReply reply = splitCursorReply(got);
    takeInput(reply.keys);
    if (reply.position) {
      text_.setCursor(reply.position->first, reply.position->second);
    } else if (!reply.complete) {
      // Neither the report nor the device attributes came: a terminal that does not answer
      // is not asked again (each time would cost the whole wait); the cursor is followed
      // through the output from here on.
      canAskCursor_ = false;
      text_.setFollowCursor(true);
    }
  }
  row = text_.row();
  column = text_.column();
}

// The terminal's size as it reports it; COLUMNS and LINES when standard output is no
// terminal or the terminal does not say.
void LinuxConsole::windowSize(int& columns, int& rows) {
  winsize ws{};
  if (outTty_ && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    columns = ws.ws_col;
    rows = ws.ws_row;
    return;
  }
  columns = envColumns_;
  rows = envLines_;
}

// The PC keeps the rows, less one, in a byte that is read as signed: a terminal taller than
// 128 rows is reported as 128 rows rather than as a negative count.
void LinuxConsole::screenSize(int& columns, int& rowsMinusOne) {
  int rows = 0;
  windowSize(columns, rows);
  rowsMinusOne = std::min(rows - 1, 127);
}

// Blanks in the attribute's colours, written over the window row by row; then the cursor is
// moved back to where the console knows it stands and the attributes in force are set again.
// The terminal's saved cursor (DECSC) is the board's, which may have saved its own there.
// Without a terminal, or on one that takes no sequences, there is no screen to clear.
void LinuxConsole::clearWindow(int top, int left, int bottom, int right, uint8_t attribute) {
  if (!outTty_ || plain_) return;
  // The window is cut at the terminal's real bottom row, below what the rows byte can say.
  int columns = 0, rows = 0;
  windowSize(columns, rows);
  if (columns <= 0) columns = 80;
  if (rows <= 0) rows = 25;
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows - 1);
  right = std::min(right, columns - 1);
  if (top > bottom || left > right) return;
  int row = 0, column = 0;
  if (!text_.cursorKnown()) getCursor(row, column);  // asked, where the terminal answers
  // With NO_COLOR the blanks take the attribute's monochrome rendition instead.
  std::string s =
      (noColor_
           ? monochromeRendition({.foreground = attribute & 0x0F, .background = attribute >> 4})
           : attributeColours(attribute));
  const std::string blanks(static_cast<size_t>(right - left + 1), ' ');
  for (int r = top; r <= bottom; ++r) {
    s += "\033[" + std::to_string(r + 1) + ";" + std::to_string(left + 1) + "H";
    s += blanks;
  }
  s += "\033[" + std::to_string(text_.row() + 1) + ";" + std::to_string(text_.column() + 1) + "H";
  s += text_.renditionInForce();
  emit(s);
}

void LinuxConsole::getCursorShape(int& start, int& end) {
  start = 6;
  end = 7;
}

void LinuxConsole::setCursorShape(int start, int end) {
  if (!outTty_) return;
  if (start & 0x20) {
    emit("\033[?25l");
  } else if (start == 0 && end == 15) {
    emit("\033[?25h\033[2 q");
    blockCursor = true;
  } else {
    emit("\033[?25h\033[0 q");
    blockCursor = false;
  }
}

int LinuxConsole::videoMode() {
  if (graphicsMode_ >= 0) return graphicsMode_;
  return noColor_ ? 7 : 3;
}

bool LinuxConsole::readInput(int timeoutMs, std::vector<uint8_t>& into) {
  if (inputEnded_ || !keyboard_) return false;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  int r = ::poll(&p, 1, timeoutMs);
  if (r < 0 && errno == EINTR) return true;  // a signal: the caller looks again
  if (r == 0) quietSince_ = monotonicMicros();
  if (r <= 0) return false;
  quietSince_ = -1;
  uint8_t buf[256];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {  // end of input, or a terminal that has gone away
    inputEnded_ = true;
    // Piped input whose last line has no line end: Enter is typed for it, so that it runs.
    if (!inTty_ && lastInput_ >= 0 && lastInput_ != '\r' && lastInput_ != '\n') {
      lastInput_ = '\r';
      into.push_back('\r');
      return true;
    }
    return false;
  }
  lastInput_ = buf[n - 1];
  into.insert(into.end(), buf, buf + n);
  return true;
}

void LinuxConsole::takeInput(const std::vector<uint8_t>& bytes) {
  if (!decoder_) {
    keys_.insert(keys_.end(), bytes.begin(), bytes.end());
    return;
  }
  if (!bytes.empty()) {
    decoder_->feed(bytes.data(), bytes.size(), keys_);
    keyDeadline_ = decoder_->unfinished() ? Deadline::in(decoder_->waitMs()) : Deadline::never();
  }
  if (inputEnded_ && decoder_->unfinished()) finishDueKeys();
}

void LinuxConsole::finishDueKeys() {
  if (!decoder_ || !decoder_->unfinished()) return;
  if (!inputEnded_ && !keyDeadline_.passed()) return;
  decoder_->finish(keys_);
  keyDeadline_ = Deadline::never();
}

int LinuxConsole::keyTimeoutMs() {
  if (!decoder_ || !decoder_->unfinished()) return -1;
  return keyDeadline_.msLeft();
}

void LinuxConsole::noKeysSeen() { quietSince_ = monotonicMicros(); }

bool LinuxConsole::keyWaiting() {
  if (!keys_.empty()) return true;
  if (quietSince_ >= 0 && !(decoder_ && decoder_->unfinished()) &&
      monotonicMicros() - quietSince_ < kQuietMicros)
    return false;
  std::vector<uint8_t> got;
  if (readInput(0, got)) takeInput(got);
  if (keys_.empty()) finishDueKeys();
  return !keys_.empty();
}

uint8_t LinuxConsole::readKey() {
  if (!keyWaiting()) return 0;
  uint8_t b = keys_.front();
  keys_.pop_front();
  return b;
}

void LinuxConsole::raw() {
  if (!haveSavedTermios) return;
  termios t = savedTermios;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  t.c_lflag |= ISIG;  // Ctrl-C stays the break signal
  // Ctrl-Z is a key (26): stopping the server would leave the user's shell in raw mode.
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
  if (outTty_) terminalTouched = true;  // a screen that is a file or a pipe gets no resets
  modesChanged = true;
}

void LinuxConsole::beginServing() {
  serving_ = true;
  raw();
  // Once, what the terminal cannot show (NO_COLOR is the user's own choice and says nothing).
  if (plain_)
    writeError("vorlix: the terminal (TERM=" + shownText(term_) +
               ") cannot move its cursor: it gets the text alone, without cursor moves, clears "
               "or attributes, and a form feed is a line end\n");
  else if (!caps_.colours && !noColorChosen_)
    writeError("vorlix: the terminal (TERM=" + shownText(term_) +
               ") shows no colours: attributes show as bold, underline and reverse video\n");
}

void LinuxConsole::suspend() {
  flush();
  if (haveSavedTermios) tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
}

void LinuxConsole::resume() {
  if (serving_) raw();
}

void LinuxConsole::restore() {
  flush();
  restoreFromSignal();
  terminalTouched = false;
  modesChanged = false;
  blockCursor = false;
  serving_ = false;
}

}  // namespace vx
