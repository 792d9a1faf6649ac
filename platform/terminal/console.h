#pragma once
// The PC's screen and keyboard as the host supplies them: standard output with the console
// and video BIOS operations the server uses, standard input as the keyboard, and the
// terminal's modes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/terminal/text_tokens.h"

namespace vx {

class Console {
 public:
  virtual ~Console() = default;

  // Standard output: a buffered stream; bytes 0x80..0xFF may be shown as code page 437
  // glyphs (the host's choice). flush() puts everything written so far on the screen.
  // write() is the server's own text (notices, messages, the attribute sequences it makes):
  // whatever the board's output left unfinished (a control string never closed, half an
  // escape sequence) ends before it, so that it is always shown.
  virtual void write(std::string_view bytes) = 0;
  // The board's output (terminal output, block output, its standard output handle): one
  // character stream, in which a sequence may be split between two writes.
  virtual void writeBoard(std::string_view bytes) = 0;
  virtual void flush() = 0;
  // Standard error, unbuffered.
  virtual void writeError(std::string_view text) = 0;

  // Another reader of the same output (the board's stream and the server's own text) that
  // needs only its escape sequences can be given them from the console's own reading of the
  // bytes, so that the stream is read once: true when from the next write on every sequence
  // of it goes to `reader` too, as `reader`'s own tokenizer, reading the PC's code page from
  // its ground state, would cut it. False where the console cannot promise that (it reads C1
  // controls among the code page's glyphs, or stands inside a sequence, or reads no tokens):
  // then nothing is shared.
  virtual bool shareSequences(TextSink& /*reader*/) { return false; }
  // Ends the sharing: the reading as it stands (inside a sequence, perhaps), for the reader to
  // go on from by itself.
  virtual TextTokenizer endSharing() { return TextTokenizer(); }

  // Console and video BIOS operations. Rows and columns are 0-based, as the BIOS counts.
  virtual void clearScreen() = 0;  // whole screen, cursor to the top-left corner
  virtual void setCursor(int row, int column) = 0;
  virtual void getCursor(int& row, int& column) = 0;
  // The BIOS data area words: columns, and rows minus one (0 and -1 when unknown).
  virtual void screenSize(int& columns, int& rowsMinusOne) = 0;
  // Blanks the window in the colours of a PC text attribute; cursor and attributes in
  // force stay as they were.
  virtual void clearWindow(int top, int left, int bottom, int right, uint8_t attribute) = 0;
  virtual void getCursorShape(int& start, int& end) = 0;
  virtual void setCursorShape(int start, int end) = 0;
  // The BIOS video mode: 3 (or 7 when monochrome) in text, the graphics mode's number while
  // graphics are open (the graphics layer tells it with setGraphicsMode, -1 when closed).
  virtual int videoMode() = 0;
  virtual void setGraphicsMode(int mode) = 0;

  // Keyboard: PC keystroke bytes (an extended key is 0 and its scan code).
  virtual bool keyWaiting() = 0;  // never waits
  // The next key, taken; only after keyWaiting() said true (it does not wait).
  virtual uint8_t readKey() = 0;
  // No more keys can come: standard input is not a terminal and has reached its end, every
  // key read from it has been taken, and no window that takes keys is open.
  virtual bool keysEnded() = 0;
  // A window that takes keys (pushKey) opened or closed.
  virtual void windowKeys(bool open) = 0;
  virtual void pushKey(uint8_t b) = 0;  // a key from another source (the graphics window)
  // Descriptor to wait on for keys, or -1 when no more can come from it.
  virtual int keyDescriptor() const = 0;
  // Keys wait already, whatever the descriptor shows (keys that the window gave).
  virtual bool keysQueued() const { return false; }
  // When bytes of an unfinished key sequence wait: how long until keyWaiting() must be asked
  // again even without new input (a lone Esc); -1 otherwise.
  virtual int keyTimeoutMs() { return -1; }
  // A sleep that watched keyDescriptor() has just found no key there: a keyWaiting() a moment
  // later may give that finding again instead of looking once more.
  virtual void noKeysSeen() {}

  // Terminal modes: serving (raw keyboard), normal while a command runs, and as found.
  virtual void beginServing() = 0;
  virtual void suspend() = 0;
  virtual void resume() = 0;
  virtual void restore() = 0;
};

}  // namespace vx
