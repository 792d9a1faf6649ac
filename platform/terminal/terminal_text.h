#pragma once
// What standard output is given of the text written to the screen, and what that text does to
// the cursor. The board's output is read as one character stream (a sequence may be split
// between writes); on a terminal only what a PC console obeyed reaches it (escape_strings.h),
// with NO_COLOR the rendition sequences become their monochrome look, bytes 0x80..0xFF may
// become code page 437 glyphs in UTF-8; and the cursor is followed where the terminal cannot
// be asked, and whether it stands inside a line where that matters. When standard output is
// not a terminal the bytes pass unchanged.

#include <functional>
#include <string>
#include <string_view>

#include "platform/terminal/monochrome.h"
#include "platform/terminal/pc_cursor.h"
#include "platform/terminal/rendition.h"
#include "platform/terminal/text_tokens.h"

namespace vx {

struct TerminalTextSettings {
  bool filter = false;        // a terminal: keep from it what a PC console never obeyed
  bool monochrome = false;    // NO_COLOR
  bool noSequences = false;   // a terminal that cannot address its cursor: text and controls only
  bool translate = false;     // bytes 0x80..0xFF as code page 437 glyphs in UTF-8
  bool followCursor = false;  // follow the cursor through the output
  bool followLine = false;    // follow whether the cursor stands inside a line
  // How the terminal reads bytes above 0x7F (only where nothing is translated).
  C1Form c1 = C1Form::kNone;
  // A terminal that reads the bytes 0x80..0x9F as C1 controls (an 8-bit character set): the
  // board's bytes there are text (the code page's letters), each shown as a stand-in.
  bool standInC1 = false;
};

class TerminalText {
 public:
  // screenSize gives the screen's columns and rows, asked only when the cursor needs them.
  TerminalText(const TerminalTextSettings& settings,
               std::function<void(int& columns, int& rows)> screenSize);

  // The board's output: what of it the terminal gets is appended to `out`.
  void write(std::string_view bytes, std::string& out);
  // The server's own text: whatever the board left unfinished (a control string never
  // closed, half a sequence) ends first, so that none of it is swallowed.
  void writeOwn(std::string_view bytes, std::string& out) {
    tokenizer_.reset();
    skipped_ = false;
    write(bytes, out);
  }

  // Hands every sequence read from here on to `reader` too (as Console::shareSequences
  // says); false, and nothing shared, where this text reads C1 controls, stands inside a
  // sequence, or has let bytes pass unread since its tokenizer last started afresh.
  bool shareSequences(TextSink& reader);
  // Ends the sharing; the tokenizer as it stands.
  TextTokenizer endSharing() {
    shared_ = nullptr;
    return tokenizer_;
  }

  // Whether the cursor is followed from here on (a terminal that stopped answering).
  void setFollowCursor(bool on) { settings_.followCursor = on; }
  // Where the output written so far leaves the cursor, as it is followed.
  int row() const { return cursor_.row(); }
  int column() const { return cursor_.column(); }
  // The cursor set (or found) there; kept on the screen.
  void setCursor(int row, int column) {
    askSize();
    cursor_.set(row, column);
    cursorKnown_ = true;
  }
  // Text that reached standard output past this stream (the break handler's own lines):
  // plain text and control bytes, which move the cursor as the board's would.
  void followWritten(std::string_view bytes);
  // Whether row() and column() are where the cursor stands: it is followed, or it was set
  // (or asked) and nothing has moved it since.
  bool cursorKnown() const { return cursorKnown_; }
  // A sequence that gives the terminal the rendition that the output left in force.
  std::string renditionInForce() const { return rendition_.sequence(); }
  // Whether the cursor stands inside a line (after text, or moved where nothing is known).
  bool midLine() const { return midLine_; }
  void setMidLine(bool midLine) { midLine_ = midLine; }
  // Some escape sequence has reached the terminal.
  bool sentSequence() const { return sentSequence_; }

 private:
  class Reader;
  void follow(const uint8_t* data, size_t n);  // a run of text
  void follow(uint8_t control);
  void followSequence(const Sequence& s);
  void askSize() {
    if (!sizeKnown_) findSize();
  }
  void findSize();

  TerminalTextSettings settings_;
  std::function<void(int&, int&)> screenSize_;
  TextTokenizer tokenizer_;
  MonochromeFilter monochrome_;
  RenditionInForce rendition_;
  PcCursor cursor_;         // the PC's cursor, where it is followed
  bool sizeKnown_ = false;  // the screen's size, asked once per write when needed
  bool midLine_ = false;
  bool cursorKnown_ = true;
  bool sentSequence_ = false;
  TextSink* shared_ = nullptr;  // a reader given the sequences too
  bool skipped_ = false;        // bytes passed unread (nothing followed)
};

}  // namespace vx
