#include "services/standard_streams.h"

#include <cstdint>

#include "platform/host/error_code.h"
#include "platform/system/event_wait.h"

namespace vx {

namespace {

// A device without a position: seeking and resizing fail as on a terminal.
class ConsoleDevice : public FileDevice {
 public:
  explicit ConsoleDevice(Console& console) : console_(console) {}
  long seek(long, int, ErrorCode& error) override {
    error = kInvalidArgument;
    return -1;
  }
  bool resize(long, ErrorCode& error) override {
    error = kInvalidArgument;
    return false;
  }
  bool close(ErrorCode&) override { return true; }

 protected:
  Console& console_;
};

class ScreenDevice : public ConsoleDevice {
 public:
  using ConsoleDevice::ConsoleDevice;
  long read(void*, size_t, ErrorCode& error) override {
    error = kBadFileNumber;
    return -1;
  }
  long write(const void* data, size_t n, ErrorCode&) override {
    console_.writeBoard(std::string_view(static_cast<const char*>(data), n));
    return static_cast<long>(n);
  }
  bool flush(ErrorCode&) override {
    console_.flush();
    return true;
  }
};

class KeyboardDevice : public ConsoleDevice {
 public:
  KeyboardDevice(Console& console, EventWait& wait) : ConsoleDevice(console), wait_(wait) {}
  // Waits for the first key, then takes whatever else is waiting. Enter comes as CR LF, as
  // a line typed at the DOS console does. 0 when no more keys can come.
  long read(void* data, size_t n, ErrorCode&) override {
    auto* p = static_cast<uint8_t*>(data);
    size_t got = 0;
    while (got < n) {
      if (heldLineFeed_) {
        p[got++] = '\n';
        heldLineFeed_ = false;
        continue;
      }
      if (!console_.keyWaiting()) {
        if (got > 0 || console_.keyDescriptor() < 0) break;
        // The wait keeps the window's events flowing and ends the server on a termination
        // signal, as the server's other waits do, or when the board has closed the link.
        wait_.wait(EventWait::kKeyboard | EventWait::kLinkHangUp, -1);
        continue;
      }
      uint8_t key = console_.readKey();
      p[got++] = key;
      if (key == '\r') heldLineFeed_ = true;
    }
    return static_cast<long>(got);
  }
  long write(const void*, size_t, ErrorCode& error) override {
    error = kBadFileNumber;
    return -1;
  }

 private:
  EventWait& wait_;
  bool heldLineFeed_ = false;
};

}  // namespace

std::unique_ptr<Stream> makeStandardOutput(Console& console) {
  return std::make_unique<Stream>(std::make_unique<ScreenDevice>(console), "wb", 0);
}

std::unique_ptr<Stream> makeStandardInput(Console& console, EventWait& wait) {
  auto keyboard = std::make_unique<Stream>(std::make_unique<KeyboardDevice>(console, wait), "r");
  keyboard->endEachReadAtCtrlZ();
  return keyboard;
}

}  // namespace vx
