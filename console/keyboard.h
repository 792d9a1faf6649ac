#pragma once
// The keyboard poll: takes one keystroke at a time, matches the keys typed since the last
// decision against the hotkey table (the F10 keys that the server keeps for itself) and puts
// every other key into the key queue. Keys wait unread while the queue is full.

#include <cstdint>
#include <span>
#include <string>

namespace vx {

class Console;
class Messages;
class KeyQueue;
class LogFile;
class Keyboard;

struct HotkeyEntry {
  int16_t sequenceLength;   // negative: the end of the table; 0: the entry is ignored
  const uint8_t* sequence;  // 0xFF matches any typed byte
  void (Keyboard::*handler)(int reportFlag);
  int16_t outputLength;  // bytes queued when the entry has no handler
  const uint8_t* output;
  const char* helpText;
};

// The version line that the version hotkey shows (and `vorlix --version` prints), without
// line ends.
std::string versionLine();

enum class HotkeyMatch { kNone, kPartial, kExact, kWildcard };

// How the typed bytes match one entry.
HotkeyMatch matchHotkey(const HotkeyEntry& entry, const uint8_t* typed, int typedLength);

class Keyboard {
 public:
  static constexpr int kTypedSize = 10;

  Keyboard(Console& console, Messages& messages, KeyQueue& queue, LogFile& log)
      : console_(console), messages_(messages), queue_(queue), log_(log) {}

  // Takes at most one keystroke and never waits; returns whether it took one. While the key
  // queue has no room for what the next keystroke starts, that keystroke and everything
  // typed after it stay unread, so that nothing typed or pasted is lost.
  bool poll();
  // Whether the key queue has room for what the next keystroke starts (true when none waits
  // and any ordinary key would fit).
  bool hasRoom();
  // Whether a poll is under way: a hotkey's own text may wait, and that wait leaves the keys
  // for the poll after this one.
  bool polling() const { return polling_; }

  // The table, its end marker included.
  static std::span<const HotkeyEntry> hotkeyTable();

  // The handlers.
  void showHelp(int reportFlag);
  void showVersion(int reportFlag);
  void singleServerNotice(int reportFlag);
  void closeLog(int reportFlag);
  void openLog(int reportFlag);
  void stopServer(int reportFlag);
  void unassignedKeyNotice(int reportFlag);
  void passKeysThrough(int reportFlag);

 private:
  void print(const char* text, size_t n);

  Console& console_;
  Messages& messages_;
  KeyQueue& queue_;
  LogFile& log_;
  uint8_t typed_[kTypedSize] = {};
  int typedLength_ = 0;
  bool polling_ = false;
};

}  // namespace vx
