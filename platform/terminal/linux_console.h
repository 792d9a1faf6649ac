#pragma once
// The PC screen and keyboard on a Unix terminal (or on redirected standard input and output).

#include <termios.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/wait.h"
#include "platform/terminal/console.h"
#include "platform/terminal/console_settings.h"
#include "platform/terminal/terminal_caps.h"
#include "platform/terminal/terminal_text.h"

namespace vx {

class KeyDecoder;

class LinuxConsole : public Console {
 public:
  explicit LinuxConsole(const ConsoleSettings& settings);
  ~LinuxConsole() override;

  void write(std::string_view bytes) override;
  void writeBoard(std::string_view bytes) override;
  void flush() override;
  void writeError(std::string_view text) override;
  bool shareSequences(TextSink& reader) override { return text_.shareSequences(reader); }
  TextTokenizer endSharing() override { return text_.endSharing(); }

  void clearScreen() override;
  void setCursor(int row, int column) override;
  void getCursor(int& row, int& column) override;
  void screenSize(int& columns, int& rowsMinusOne) override;
  void clearWindow(int top, int left, int bottom, int right, uint8_t attribute) override;
  void getCursorShape(int& start, int& end) override;
  void setCursorShape(int start, int end) override;
  int videoMode() override;
  void setGraphicsMode(int mode) override { graphicsMode_ = mode; }

  bool keyWaiting() override;
  uint8_t readKey() override;
  bool keysEnded() override { return !inTty_ && inputEnded_ && keys_.empty() && !windowKeys_; }
  void windowKeys(bool open) override { windowKeys_ = open; }
  void pushKey(uint8_t b) override { keys_.push_back(b); }
  int keyDescriptor() const override { return inputEnded_ || !keyboard_ ? -1 : 0; }
  bool keysQueued() const override { return !keys_.empty(); }
  int keyTimeoutMs() override;
  void noKeysSeen() override;

  void beginServing() override;
  void suspend() override;
  void resume() override;
  void restore() override;

 private:
  // Reads what standard input holds (waiting up to timeoutMs for it); false when nothing came.
  bool readInput(int timeoutMs, std::vector<uint8_t>& into);
  // Bytes from standard input become keys: decoded on a terminal, unchanged otherwise.
  void takeInput(const std::vector<uint8_t>& bytes);
  // An unfinished key sequence whose wait has passed is taken as it stands.
  void finishDueKeys();
  // The screen's columns and rows, all of them (the terminal's, or COLUMNS and LINES).
  void windowSize(int& columns, int& rows);
  void raw();
  void emit(std::string_view bytes);  // escape sequences: straight to the stream
  void wrote();                       // after text went into out_
  void followAsync();                 // the cursor follows the break handler's text
  // Standard output is written once this much has been gathered (or at a flush).
  static constexpr size_t kGatherLimit = 1 << 16;

  // Standard input is the keyboard; without it keys only come through pushKey (the window),
  // and standard input is left alone.
  bool keyboard_;
  bool inTty_, outTty_;
  // Standard error is the terminal that shows the screen: the server's own lines share it
  // with the board's text.
  bool errOnScreen_;
  // Standard error is the very file or pipe that the screen is (2>&1 into a file or a pipe).
  bool errInScreenFile_;
  // What the terminal on standard output can do (its terminfo entry); a pipe or a file gets
  // the ANSI forms.
  TerminalCaps caps_;
  // A terminal that cannot address its cursor gets the text alone: no escape sequence at all
  // (cursor moves, clears, attributes), and a form feed as a line end.
  bool plain_;
  // The terminal answers where its cursor is only when it is both standard input and output;
  // otherwise the cursor is followed through the output.
  bool canAskCursor_;
  bool noColor_;               // NO_COLOR, or a terminal without colours: the monochrome rendition
  bool noColorChosen_;         // NO_COLOR
  std::string term_;           // TERM, for the line that says what the terminal lacks
  int envColumns_, envLines_;  // the screen size when no terminal says it
  bool serving_ = false;
  bool inputEnded_ = false;
  int lastInput_ = -1;  // the last byte read from standard input, -1 before the first
  bool flushing_ = false;
  bool windowKeys_ = false;  // a window that takes keys is open
  int graphicsMode_ = -1;
  std::string out_;
  std::string flushed_;  // what a flush is writing
  // What the terminal gets of the text, and where it leaves the cursor.
  TerminalText text_;
  std::deque<uint8_t> keys_;
  std::unique_ptr<KeyDecoder> decoder_;  // on a terminal
  Deadline keyDeadline_;                 // when an unfinished key sequence is taken as it is
  // When standard input was last found to have nothing (monotonic microseconds), by a look of
  // keyWaiting() or by a sleep that watched it, or -1 when it may have something: a
  // keyWaiting() that soon after gives that finding again instead of repeating the look (a
  // system call), for a caller that asks on every pass.
  long long quietSince_ = -1;
  // How long that finding stands in for a fresh look.
  static constexpr long long kQuietMicros = 100;
};

}  // namespace vx
