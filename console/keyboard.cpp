#include "console/keyboard.h"

#include <string>
#include <string_view>

#include "console/key_queue.h"
#include "console/log_file.h"
#include "core/messages.h"
#include "platform/terminal/console.h"

namespace vx {

namespace {

const char kVersionString[] = "server version " VORLIX_VERSION "  ";

// "Vorlix", the version, and the toolchain that built the server.
std::string versionText(std::string_view version) {
  return "Vorlix " + std::string(version) + ", compiled using " VORLIX_COMPILER;
}

constexpr uint8_t kAny = 0xFF;  // the wildcard byte

// Key sequences: F10 is 0x00 0x44.
const uint8_t kF10Query[] = {0x00, 0x44, '?'};
const uint8_t kF10H[] = {0x00, 0x44, 'H'};
const uint8_t kF10h[] = {0x00, 0x44, 'h'};
const uint8_t kF10V[] = {0x00, 0x44, 'V'};
const uint8_t kF10v[] = {0x00, 0x44, 'v'};
const uint8_t kF10Digit[10][3] = {
    {0x00, 0x44, '0'}, {0x00, 0x44, '1'}, {0x00, 0x44, '2'}, {0x00, 0x44, '3'}, {0x00, 0x44, '4'},
    {0x00, 0x44, '5'}, {0x00, 0x44, '6'}, {0x00, 0x44, '7'}, {0x00, 0x44, '8'}, {0x00, 0x44, '9'}};
const uint8_t kF10C[] = {0x00, 0x44, 'C'};
const uint8_t kF10c[] = {0x00, 0x44, 'c'};
const uint8_t kF10O[] = {0x00, 0x44, 'O'};
const uint8_t kF10o[] = {0x00, 0x44, 'o'};
const uint8_t kF10S[] = {0x00, 0x44, 'S'};
const uint8_t kF10s[] = {0x00, 0x44, 's'};
const uint8_t kF10F10[] = {0x00, 0x44, 0x00, 0x44};
const uint8_t kF10Extended[] = {0x00, 0x44, 0x00, kAny};
const uint8_t kF10Other[] = {0x00, 0x44, kAny};
const uint8_t kExtended[] = {0x00, kAny};
const uint8_t kOther[] = {kAny};
const uint8_t kF10Key[] = {0x00, 0x44};

using K = Keyboard;

#define VX_SINGLE(d) \
  { 3, kF10Digit[d], &K::singleServerNotice, 0, nullptr, nullptr }

const HotkeyEntry kHotkeys[] = {
    {3, kF10Query, &K::showHelp, 0, nullptr, "F10-?   Show help"},
    {3, kF10H, &K::showHelp, 0, nullptr, "F10-H   Show help"},
    {3, kF10h, &K::showHelp, 0, nullptr, nullptr},
    {3, kF10V, &K::showVersion, 0, nullptr, "F10-V   Show version"},
    {3, kF10v, &K::showVersion, 0, nullptr, nullptr},
    VX_SINGLE(0),
    VX_SINGLE(1),
    VX_SINGLE(2),
    VX_SINGLE(3),
    VX_SINGLE(4),
    VX_SINGLE(5),
    VX_SINGLE(6),
    VX_SINGLE(7),
    VX_SINGLE(8),
    VX_SINGLE(9),
    {3, kF10C, &K::closeLog, 0, nullptr, "F10-C   Close log file"},
    {3, kF10c, &K::closeLog, 0, nullptr, nullptr},
    {3, kF10O, &K::openLog, 0, nullptr, "F10-O   Open log file"},
    {3, kF10o, &K::openLog, 0, nullptr, nullptr},
    {3, kF10S, &K::stopServer, 0, nullptr, "F10-S   Stop server"},
    {3, kF10s, &K::stopServer, 0, nullptr, nullptr},
    {4, kF10F10, nullptr, 2, kF10Key, "F10-F10 Send F10 key"},
    {4, kF10Extended, &K::unassignedKeyNotice, 0, nullptr, nullptr},
    {3, kF10Other, &K::unassignedKeyNotice, 0, nullptr, nullptr},
    {2, kExtended, &K::passKeysThrough, 0, nullptr, nullptr},
    {1, kOther, &K::passKeysThrough, 0, nullptr, nullptr},
    {-1, nullptr, nullptr, 0, nullptr, nullptr},
};

#undef VX_SINGLE

}  // namespace

HotkeyMatch matchHotkey(const HotkeyEntry& entry, const uint8_t* typed, int typedLength) {
  if (typedLength > entry.sequenceLength) return HotkeyMatch::kNone;
  bool wildcard = false;
  for (int i = 0; i < typedLength; ++i) {
    if (entry.sequence[i] == kAny)
      wildcard = true;
    else if (entry.sequence[i] != typed[i])
      return HotkeyMatch::kNone;
  }
  if (typedLength < entry.sequenceLength) return HotkeyMatch::kPartial;
  return wildcard ? HotkeyMatch::kWildcard : HotkeyMatch::kExact;
}

std::span<const HotkeyEntry> Keyboard::hotkeyTable() { return kHotkeys; }

bool Keyboard::hasRoom() { return held_.size() < kHoldLimit; }

void Keyboard::setPrefix(uint8_t key) { prefix_ = key; }

// An extended key (0 and its scan code) moves whole or not at all.
bool Keyboard::moveHeld() {
  bool moved = false;
  while (!held_.empty()) {
    const int n = held_.front() == 0 && held_.size() >= 2 ? 2 : 1;
    if (queue_.freeCount() < n) break;
    for (int i = 0; i < n; ++i) {
      queue_.put(held_.front());
      held_.pop_front();
    }
    moved = true;
  }
  return moved;
}

void Keyboard::queueOrHold(const uint8_t* bytes, int n) {
  if (held_.empty() && queue_.freeCount() >= n) {
    for (int i = 0; i < n; ++i) queue_.put(bytes[i]);
    return;
  }
  held_.insert(held_.end(), bytes, bytes + n);
}

bool Keyboard::poll() {
  // A hotkey's text may wait on a stuck screen; the keys typed meanwhile stay for the poll
  // after this one (the waits leave them unread while polling() says so).
  if (polling_) return false;
  struct Polling {
    bool& flag;
    explicit Polling(bool& f) : flag(f) { flag = true; }
    ~Polling() { flag = false; }
  } polling(polling_);
  const bool moved = moveHeld();
  if (!hasRoom() || !console_.keyWaiting()) return moved;
  uint8_t b = console_.readKey();
  if (prefix_ >= 0 && b == prefix_) {
    if (typedLength_ == 0) {  // the second prefix starts a hotkey as F10 does
      typed_[0] = 0x00;
      typed_[1] = 0x44;
      typedLength_ = 2;
      prefixTyped_ = true;
      return true;
    }
    if (prefixTyped_ && typedLength_ == 2) {  // typed twice: the key itself
      typedLength_ = 0;
      prefixTyped_ = false;
      queueOrHold(&b, 1);
      return true;
    }
  }
  if (typedLength_ < kTypedSize) typed_[typedLength_++] = b;

  const HotkeyEntry* exact = nullptr;
  const HotkeyEntry* wildcard = nullptr;
  bool partial = false;
  for (const HotkeyEntry* e = kHotkeys; e->sequenceLength >= 0; ++e) {
    if (e->sequenceLength == 0) continue;
    switch (matchHotkey(*e, typed_, typedLength_)) {
      case HotkeyMatch::kExact:
        exact = e;
        break;
      case HotkeyMatch::kWildcard:
        wildcard = e;
        break;
      case HotkeyMatch::kPartial:
        partial = true;
        break;
      case HotkeyMatch::kNone:
        break;
    }
  }
  // A longer entry may still match: the decision waits for the next keystroke.
  if (partial) return true;

  const HotkeyEntry* chosen = exact ? exact : wildcard;
  // The entry acts on the typed sequence, which is emptied after it, also when a handler ends
  // the server: keys typed in a wait on the way out start a sequence of their own.
  struct Emptied {
    Keyboard& keyboard;
    ~Emptied() {
      keyboard.typedLength_ = 0;
      keyboard.prefixTyped_ = false;
    }
  } emptied{*this};
  if (!chosen) {
    static const char text[] = "<illegal function>";
    print(text, sizeof text - 1);
  } else if (chosen->handler) {
    (this->*chosen->handler)(1);
  } else {
    // F10 F10: its output waits its turn as typed keys do.
    queueOrHold(chosen->output, chosen->outputLength);
  }
  return true;
}

void Keyboard::print(const char* text, size_t n) {
  console_.write(std::string_view(text, n));
  console_.flush();
}

void Keyboard::showHelp(int) {
  std::string text = "\n";
  for (const HotkeyEntry* e = kHotkeys; e->sequenceLength >= 0; ++e)
    if (e->helpText) text += cformat("%s\n", e->helpText);
  if (prefix_ >= 0) {
    const std::string name = std::string("Ctrl-") + static_cast<char>(prefix_ | 0x40);
    text +=
        name + " stands for F10 (VORLIX_HOTKEY); " + name + " " + name + " sends " + name + "\n";
  }
  print(text.data(), text.size());
}

std::string versionLine() {
  std::string_view version = kVersionString;
  while (!version.empty() && version.back() == ' ') version.remove_suffix(1);
  return versionText(version);
}

void Keyboard::showVersion(int) {
  const std::string text = "\n" + versionText(kVersionString) + "\n";
  print(text.data(), text.size());
}

void Keyboard::singleServerNotice(int) {
  static const char text[] = "<this is a single transputer server>";
  print(text, sizeof text - 1);
}

void Keyboard::closeLog(int reportFlag) { log_.close(reportFlag); }

void Keyboard::openLog(int reportFlag) { log_.open(reportFlag); }

void Keyboard::stopServer(int) { messages_.serverExit(0); }

void Keyboard::unassignedKeyNotice(int) {
  static const char text[] = "<unknown server command>";
  print(text, sizeof text - 1);
}

// The keys go in whole, in typed order, or wait behind the full queue until it has room.
void Keyboard::passKeysThrough(int) { queueOrHold(typed_, typedLength_); }

}  // namespace vx
