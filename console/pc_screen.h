#pragma once
// The PC's one screen. Everything the server shows passes through here on its way to the
// host's console. While graphics are closed the host's console is the screen, as before.
// While they are open the graphics screen is: text is drawn into its cells as the video BIOS
// draws text in a graphics mode, and the cursor, the clears and the screen size belong to its
// grid of cells; the host's console then gets a transcript of the text only (the attribute
// sequences kept, no cursor moves or clears meant for the graphics screen), so that a pipe
// keeps every character and a terminal goes on where it was once graphics close.
//
// With a text mode of its own (the window as the whole PC screen), that text mode is the
// screen while graphics are closed, and the host's console gets the transcript all the time.

#include <string>
#include <string_view>

#include "graphics/teletype.h"
#include "platform/terminal/console.h"
#include "platform/terminal/text_tokens.h"

namespace vx {

class PixelGraphics;
class GraphicsText;
class TextMode;

// Console output with the escape sequences taken out, except those that set attributes
// (Select Graphic Rendition). A sequence may be split between two pieces of output.
class Transcript : private TextSink {
 public:
  void take(std::string_view in, std::string& out);
  // Forgets a sequence begun and not ended (before the server's own text).
  void endSequence() { tokenizer_.reset(); }
  // Goes on from where another reader of the same stream stands.
  void continueFrom(const TextTokenizer& t) { tokenizer_ = t; }

 private:
  void text(const uint8_t* data, size_t n) override;
  void control(uint8_t b) override;
  void sequence(const Sequence& s) override;

  TextTokenizer tokenizer_;
  std::string* out_ = nullptr;
};

class PcScreen : public Console {
 public:
  // textMode: the text mode that a window shows, or none when the host's console is the
  // text screen.
  explicit PcScreen(Console& host, TextMode* textMode = nullptr);
  ~PcScreen() override;
  PcScreen(const PcScreen&) = delete;
  PcScreen& operator=(const PcScreen&) = delete;

  // The graphics layer whose screen takes the text while graphics are open.
  void setGraphics(PixelGraphics* graphics) { graphics_ = graphics; }

  void write(std::string_view bytes) override;
  void writeBoard(std::string_view bytes) override;
  void flush() override { host_.flush(); }
  void writeError(std::string_view text) override { host_.writeError(text); }

  void clearScreen() override;
  void setCursor(int row, int column) override;
  void getCursor(int& row, int& column) override;
  void screenSize(int& columns, int& rowsMinusOne) override;
  void clearWindow(int top, int left, int bottom, int right, uint8_t attribute) override;
  void getCursorShape(int& start, int& end) override { host_.getCursorShape(start, end); }
  void setCursorShape(int start, int end) override;
  int videoMode() override { return host_.videoMode(); }
  void setGraphicsMode(int mode) override;

  bool keyWaiting() override { return host_.keyWaiting(); }
  uint8_t readKey() override { return host_.readKey(); }
  bool keysEnded() override { return host_.keysEnded(); }
  void windowKeys(bool open) override { host_.windowKeys(open); }
  void pushKey(uint8_t b) override { host_.pushKey(b); }
  int keyDescriptor() const override { return host_.keyDescriptor(); }
  bool keysQueued() const override { return host_.keysQueued(); }
  int keyTimeoutMs() override { return host_.keyTimeoutMs(); }
  void noKeysSeen() override { host_.noKeysSeen(); }

  void beginServing() override { host_.beginServing(); }
  void suspend() override { host_.suspend(); }
  void resume() override { host_.resume(); }
  void restore() override { host_.restore(); }

 private:
  // The screen that the teletype draws on (the graphics screen or the own text mode), or none
  // when the host's console is the screen.
  TextSurface* emulated() const { return teletype_.surface(); }
  void showCursor();
  void show(std::string_view bytes, bool own);

  Console& host_;
  TextMode* textMode_;
  PixelGraphics* graphics_ = nullptr;
  GraphicsText* graphicsText_ = nullptr;  // while graphics are open
  // Follows the output's escape sequences, so that the attributes in force are known when the
  // graphics screen opens; draws every byte while it is open.
  Teletype teletype_;
  // While the host's console is the screen, the teletype is given the sequences of the host's
  // own reading of the output, where the host can share it: each byte is read once.
  bool shared_ = false;
  Transcript transcript_;
};

}  // namespace vx
