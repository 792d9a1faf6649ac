#pragma once
// Terminal key input as PC keystroke bytes: the escape sequences of the terminal (decoded by
// libtermkey from the terminal's description) become an ordinary key's character code, or 0
// and the PC scan code for an extended key. And the cursor position report that answers
// ESC [ 6 n, told apart from the keys typed around it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TermKey;

namespace vx {

class KeyDecoder {
 public:
  // termType: the terminal's name (TERM); utf8: the terminal sends UTF-8 (else bytes).
  KeyDecoder(const std::string& termType, bool utf8);
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;

  // Takes bytes from the terminal and appends the keystroke bytes of every key they complete.
  void feed(const uint8_t* data, size_t n, std::deque<uint8_t>& keys);
  // Whether the bytes fed so far end in an unfinished sequence (a lone Esc, or the start of
  // a sequence whose rest may still come).
  bool unfinished() const { return unfinished_; }
  // Takes an unfinished sequence as it stands (after the wait for its rest has passed).
  void finish(std::deque<uint8_t>& keys);
  // How long to wait for the rest of an unfinished sequence.
  int waitMs() const;

 private:
  void drain(std::deque<uint8_t>& keys, bool force);

  struct FreeTermKey {
    void operator()(TermKey* tk) const;
  };
  std::unique_ptr<TermKey, FreeTermKey> tk_;
  bool linuxConsole_ = false;
  bool unfinished_ = false;
};

// What came back from the terminal after the questions ESC [ 6 n and ESC [ c.
struct CursorReply {
  bool complete = false;                        // the device attributes answer has arrived
  std::optional<std::pair<int, int>> position;  // 0-based row and column
  std::vector<uint8_t> keys;                    // every other byte: typed keys, in order
};

// Splits the bytes read since the questions were asked. The position is the last report
// (ESC [ row ; column R) before the device attributes answer (ESC [ ? ... c); reports before
// it that are not the last are keys that look like one (Shift+F3 is ESC [ 1 ; 2 R). Until
// the answer has arrived, the last report so far is given, and complete is false.
CursorReply splitCursorReply(const std::vector<uint8_t>& bytes);

}  // namespace vx
