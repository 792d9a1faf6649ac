#pragma once
// The keyboard poll: takes one keystroke at a time, matches the keys typed since the last
// decision against the hotkey table (the F10 keys that the server keeps for itself) and puts
// every other key into the key queue. Hotkeys act when they are typed: the keys that the full
// queue has no room for wait behind it, held here in order, and follow as room comes.
// A second prefix key (VORLIX_HOTKEY) may stand for F10 at the start of a hotkey.

#include <cstdint>
#include <deque>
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

// The version line that `vorlix --version` prints, without its line end: the version hotkey's
// line without the blanks that the version string carries before the comma.
std::string versionLine();

enum class HotkeyMatch { kNone, kPartial, kExact, kWildcard };

// How the typed bytes match one entry.
HotkeyMatch matchHotkey(const HotkeyEntry& entry, const uint8_t* typed, int typedLength);

class Keyboard {
 public:
  static constexpr int kTypedSize = 10;

  Keyboard(Console& console, Messages& messages, KeyQueue& queue, LogFile& log)
      : console_(console), messages_(messages), queue_(queue), log_(log) {}

  // Takes at most one keystroke and never waits; returns whether it took one (or moved keys
  // that waited into the queue). Keys that the queue has no room for are held, in order, and
  // move into it as read key makes room.
  bool poll();
  // Whether the poll can take another keystroke: false only once an enormous backlog is held
  // (then further keys stay unread until it shrinks).
  bool hasRoom();
  // A second prefix: the control code of a key (an ordinary key) that stands for F10 at the
  // start of a hotkey; the help names it as Ctrl and its letter ("Ctrl-]"). Typed twice it
  // sends itself.
  void setPrefix(uint8_t key);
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
  // Puts the bytes into the key queue behind those held, or holds them when it has no room.
  void queueOrHold(const uint8_t* bytes, int n);
  // Moves held keys into the queue while it has room for each whole key.
  bool moveHeld();
  // Keys held behind a full queue, at most this many bytes.
  static constexpr size_t kHoldLimit = size_t{16} << 20;

  Console& console_;
  Messages& messages_;
  KeyQueue& queue_;
  LogFile& log_;
  uint8_t typed_[kTypedSize] = {};
  int typedLength_ = 0;
  bool prefixTyped_ = false;  // the typed sequence began with the second prefix
  bool polling_ = false;
  int prefix_ = -1;  // the second prefix key, or none
  std::deque<uint8_t> held_;
};

}  // namespace vx
