// The keyboard poll: hotkey matching, the handlers and the key queue, with a fake console.

#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/key_queue.h"
#include "console/log_file.h"
#include "console/memory_files.h"
#include "core/messages.h"
#include "platform/system/exit.h"
#include "support/fakes.h"

namespace vx::test {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kF10 = {0x00, 0x44};
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes key(char c) { return {static_cast<uint8_t>(c)}; }

const char kHelp[] =
    "\nF10-?   Show help\nF10-H   Show help\nF10-V   Show version\nF10-C   Close log file\n"
    "F10-O   Open log file\nF10-S   Stop server\nF10-F10 Send F10 key\n";

class KeyboardTest : public ::testing::Test {
 protected:
  FakeConsole console;
  Messages messages{console};
  KeyQueue queue{messages};
  MemoryFiles files;
  LogFile log{console, files.opener()};
  Keyboard keyboard{console, messages, queue, log};

  // Types the bytes and polls once per byte; returns what was printed meanwhile.
  std::string type(const Bytes& bytes) {
    size_t before = console.out.size();
    for (uint8_t b : bytes) {
      console.keys.push_back(b);
      EXPECT_TRUE(keyboard.poll());
    }
    EXPECT_EQ(console.flushed, console.out) << "notices are flushed at once";
    return console.out.substr(before);
  }
  Bytes queued() {
    Bytes q;
    while (queue.usedCount() > 0) q.push_back(queue.get());
    return q;
  }
  void fillQueue(int n) {
    for (int i = 0; i < n; ++i) queue.put('.');
  }
};

// The table's entry with this sequence (0xFF stands for any byte), or nullptr.
const HotkeyEntry* entryWith(const Bytes& sequence) {
  for (const HotkeyEntry& e : Keyboard::hotkeyTable())
    if (e.sequenceLength == static_cast<int>(sequence.size()) &&
        std::equal(sequence.begin(), sequence.end(), e.sequence))
      return &e;
  return nullptr;
}

TEST(HotkeyMatch, TypedBytesAgainstEntries) {
  auto table = Keyboard::hotkeyTable();
  ASSERT_EQ(table.size(), 27u);
  EXPECT_LT(table.back().sequenceLength, 0);
  const Bytes any = {0xFF};
  struct Case {
    Bytes entry;
    Bytes typed;
    HotkeyMatch expected;
  } cases[] = {
      {kF10 + key('?'), {0x00}, HotkeyMatch::kPartial},
      {kF10 + key('?'), kF10, HotkeyMatch::kPartial},
      {kF10 + key('?'), kF10 + key('?'), HotkeyMatch::kExact},
      {kF10 + key('?'), kF10 + key('x'), HotkeyMatch::kNone},
      {kF10 + key('?'), kF10 + key('?') + key('?'), HotkeyMatch::kNone},  // longer than it
      {kF10 + key('?'), {0xFF}, HotkeyMatch::kNone},  // a typed 0xFF is no wildcard
      {kF10 + kF10, kF10 + kF10, HotkeyMatch::kExact},
      {kF10 + Bytes{0x00} + any, kF10 + kF10, HotkeyMatch::kWildcard},
      {kF10 + Bytes{0x00} + any, kF10 + Bytes{0x00, 0x3B}, HotkeyMatch::kWildcard},
      {kF10 + any, kF10 + key('x'), HotkeyMatch::kWildcard},
      {kF10 + any, kF10 + Bytes{0x00}, HotkeyMatch::kWildcard},
      {Bytes{0x00} + any, {0x00}, HotkeyMatch::kPartial},
      {Bytes{0x00} + any, {0x00, 0x48}, HotkeyMatch::kWildcard},
      {any, {0xFF}, HotkeyMatch::kWildcard},
      {any, {'a', 'b'}, HotkeyMatch::kNone},
  };
  for (const Case& c : cases) {
    const HotkeyEntry* entry = entryWith(c.entry);
    ASSERT_NE(entry, nullptr) << "no entry for a sequence of " << c.entry.size() << " bytes";
    EXPECT_EQ(matchHotkey(*entry, c.typed.data(), static_cast<int>(c.typed.size())), c.expected)
        << "an entry of " << c.entry.size() << " bytes, " << c.typed.size() << " bytes typed";
  }
}

TEST_F(KeyboardTest, KeysAndHotkeys) {
  const std::string version =
      std::string("\nVorlix server version 2.0a  , compiled using ") + VORLIX_COMPILER + "\n";
  struct Case {
    const char* name;
    Bytes typed;
    std::string printed;
    Bytes queued;
  } cases[] = {
      {"F10 ?", kF10 + key('?'), kHelp, {}},
      {"F10 H", kF10 + key('H'), kHelp, {}},
      {"F10 h", kF10 + key('h'), kHelp, {}},
      {"F10 V", kF10 + key('V'), version, {}},
      {"F10 v", kF10 + key('v'), version, {}},
      {"F10 0", kF10 + key('0'), "<this is a single transputer server>", {}},
      {"F10 5", kF10 + key('5'), "<this is a single transputer server>", {}},
      {"F10 x", kF10 + key('x'), "<unknown server command>", {}},
      {"F10 F1", kF10 + Bytes{0x00, 0x3B}, "<unknown server command>", {}},
      {"F10 F10", kF10 + kF10, "", {0x00, 0x44}},
      {"Up", {0x00, 0x48}, "", {0x00, 0x48}},
      {"letters", {'a', 'B', '\r'}, "", {'a', 'B', '\r'}},
      {"byte 0xFF", {0xFF}, "", {0xFF}},
      {"F10 C without a log", kF10 + key('C'), "<log not open>", {}},
      {"F10 o, F10 O, F10 c",
       kF10 + key('o') + kF10 + key('O') + kF10 + key('c'),
       "<log open><log already open><log closed>",
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(type(c.typed), c.printed) << c.name;
    EXPECT_EQ(queued(), c.queued) << c.name;
  }
  EXPECT_TRUE(files.files["vorlix.log"].empty()) << "notices never reach the log";
}

TEST_F(KeyboardTest, F10AloneWaitsForTheNextKeyWithoutLimit) {
  EXPECT_EQ(type(kF10), "");
  EXPECT_FALSE(keyboard.poll()) << "no key waiting";
  EXPECT_EQ(queue.usedCount(), 0);
  EXPECT_EQ(type(key('?')), kHelp);
}

// Keys that the queue has no room for stay unread, in order, and are taken as room comes.
TEST_F(KeyboardTest, AFullQueueLeavesKeysUnreadUntilThereIsRoom) {
  struct Case {
    const char* name;
    int free;
    Bytes typed;
    Bytes takenAtOnce;  // what the queue gets before read key makes room
    Bytes delivered;    // what the queue gets in all
  } cases[] = {
      {"extended key, one byte free", 1, {0x00, 0x48}, {}, {0x00, 0x48}},
      {"F10 F10, one byte free", 1, kF10 + kF10, {}, kF10},
      {"ordinary key, one byte free", 1, {'z', 'y'}, {'z'}, {'z', 'y'}},
      {"F10 F10, two bytes free", 2, kF10 + kF10, kF10, kF10},
      {"ordinary keys, full", 0, {'a', 'b'}, {}, {'a', 'b'}},
      // A key behind one that waits waits too, even where it would fit.
      {"extended key, then an ordinary one, one byte free",
       1,
       {0x00, 0x48, 'z'},
       {},
       {0x00, 0x48, 'z'}},
      {"F10 F10, then an ordinary key, one byte free",
       1,
       kF10 + kF10 + key('z'),
       {},
       kF10 + key('z')},
  };
  for (const Case& c : cases) {
    fillQueue(KeyQueue::kCapacity - c.free);
    console.keys.assign(c.typed.begin(), c.typed.end());
    while (keyboard.poll()) {
    }
    Bytes q = queued();
    ASSERT_EQ(q.size(), KeyQueue::kCapacity - c.free + c.takenAtOnce.size()) << c.name;
    EXPECT_EQ(Bytes(q.end() - static_cast<long>(c.takenAtOnce.size()), q.end()), c.takenAtOnce)
        << c.name;
    // The queue emptied: what was left unread comes now, whole and in order.
    while (keyboard.poll()) {
    }
    EXPECT_EQ(c.takenAtOnce + queued(), c.delivered) << c.name;
    EXPECT_TRUE(console.keys.empty()) << c.name;
  }
  EXPECT_TRUE(console.out.empty());
}

// Keys typed ahead past the queue wait in order, held by the keyboard; a hotkey typed behind
// them acts at once, and the keys after it follow the others.
TEST_F(KeyboardTest, KeysTypedAheadPastTheQueueWaitInOrderAndHotkeysActAtOnce) {
  Bytes typed, after = {'a', 0x00, 0x48, 'b'};
  for (int i = 0; i < 296; ++i) typed.push_back(static_cast<uint8_t>('0' + i % 10));
  console.keys.assign(typed.begin(), typed.end());
  for (uint8_t b : kF10 + key('V') + after) console.keys.push_back(b);
  while (keyboard.poll()) {
  }
  EXPECT_TRUE(console.keys.empty()) << "keys left unread behind the full queue";
  EXPECT_NE(console.out.find("server version"), std::string::npos)
      << "the hotkey waited for the keys before it";
  EXPECT_EQ(queue.usedCount(), KeyQueue::kCapacity);
  Bytes got;
  while (queue.usedCount() > 0) {
    got.push_back(queue.get());  // read key takes one
    while (keyboard.poll()) {
    }
  }
  EXPECT_EQ(got, typed + after);
}

// A second prefix stands for F10 at the start of a hotkey; typed twice it sends itself. Other
// keys after it are the F10 sequences' keys; after F10 it is just another key.
TEST_F(KeyboardTest, ASecondPrefixStandsForF10) {
  keyboard.setPrefix(0x1D);
  EXPECT_EQ(type({0x1D, '?'}), std::string(kHelp) +
                                   "Ctrl-] stands for F10 (VORLIX_HOTKEY); Ctrl-] Ctrl-] sends "
                                   "Ctrl-]\n");
  EXPECT_EQ(type({0x1D, 'x'}), "<unknown server command>");
  EXPECT_EQ(type(kF10 + Bytes{0x1D}), "<unknown server command>");
  EXPECT_EQ(type({0x1D, 0x1D, 'q'}), "");
  EXPECT_EQ(type(Bytes{0x1D} + kF10), "");  // F10 itself
  EXPECT_EQ(queued(), (Bytes{0x1D, 'q', 0x00, 0x44}));
  type({0x1D});
  console.keys.push_back('s');
  EXPECT_THROW(keyboard.poll(), ExitRequest);
}

TEST_F(KeyboardTest, F10SEndsTheServerWithExitCode0) {
  type(kF10);
  console.keys.push_back('S');
  try {
    keyboard.poll();
    FAIL() << "F10 S did not end the server";
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.code, 0);
    EXPECT_TRUE(e.restoreCursor);
  }
  // A key typed in a wait on the way out is a key of its own, not the end of F10 S.
  EXPECT_EQ(type(key('a')), "");
  EXPECT_EQ(queued(), key('a'));
}

TEST_F(KeyboardTest, QueueKeepsOrderAcrossItsEndAndReportsItsFaults) {
  EXPECT_EQ(queue.freeCount(), 100);
  EXPECT_EQ(queue.usedCount(), 0);
  int next = 0, expected = 0;
  for (int round = 0; round < 7; ++round) {  // puts and gets that wrap the ring several times
    for (int i = 0; i < 60; ++i) queue.put(static_cast<uint8_t>(next++));
    EXPECT_EQ(queue.freeCount() + queue.usedCount(), 100);
    for (int i = 0; i < 60; ++i) ASSERT_EQ(queue.get(), static_cast<uint8_t>(expected++));
  }
  struct Fault {
    int fill;
    bool get;
    const char* line;
  } faults[] = {{0, true, "error: Empty queue\n"}, {100, false, "error: No room in queue\n"}};
  for (const Fault& f : faults) {
    console.err.clear();
    fillQueue(f.fill);
    try {
      if (f.get)
        queue.get();
      else
        queue.put('x');
      ADD_FAILURE() << f.line;
    } catch (const ExitRequest& e) {
      EXPECT_EQ(e.code, 1);
      EXPECT_EQ(console.err, f.line);
    }
    queued();
  }
}

}  // namespace
}  // namespace vx::test
