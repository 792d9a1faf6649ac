#pragma once
// What an observer of the link learns: each field that a handler reads from the board or
// sends to it, as the handler moves it (a word, a string, a byte, a run of bytes), the link
// timeouts, the plain text between requests, where each request begins and ends, and the
// steps of a boot. The request trace is such an observer. The link holds none unless one is
// set, so that the handlers and the link cost the same as without it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vx {

struct LinkField {
  enum Kind : uint8_t {
    kByte,    // one byte (value): a function code, an exit code, a skipped byte
    kWord,    // a link word (value)
    kString,  // a link string: value its length, text what was taken of it
    kBytes,   // a run of raw bytes: value their number
  };
  Kind kind;
  bool fromBoard;        // read from the board; else sent to it
  bool whole;            // no timeout struck while it moved (or before, so that it did not move)
  bool refused = false;  // a string read refused (too long, or a negative length)
  int32_t value = 0;
  std::string_view text = {};
};

class LinkTap {
 public:
  virtual ~LinkTap() = default;
  virtual void field(const LinkField& f) = 0;
  // A link timeout: the notice was shown.
  virtual void timedOut() = 0;
  // n plain bytes from the board went to terminal output.
  virtual void plainText(size_t n) = 0;
  // A request of the service class (the byte after the escape byte; -1 when it timed out) is
  // about to be served; requestEnds() follows once it is, also when serving it ended the
  // server.
  virtual void requestBegins(int serviceClass) = 0;
  virtual void requestEnds() = 0;
  // The server has nothing to do and is about to sleep.
  virtual void idle() = 0;
  // A step of the boot, in words.
  virtual void bootStep(std::string_view what) = 0;
};

// Tells the tap, when there is one, that a request begins, and that it has ended once the
// scope is left (also by an exception that ends the server).
class TappedRequest {
 public:
  TappedRequest(LinkTap* tap, int serviceClass) : tap_(tap) {
    if (tap_) tap_->requestBegins(serviceClass);
  }
  ~TappedRequest() {
    if (!tap_) return;
    try {
      tap_->requestEnds();
    } catch (...) {  // a line that cannot be made must not end the server
    }
  }
  TappedRequest(const TappedRequest&) = delete;
  TappedRequest& operator=(const TappedRequest&) = delete;

 private:
  LinkTap* tap_;
};

}  // namespace vx
