// The server through an Ethernet link adapter that speaks linkops: the test plays the adapter
// (and the board behind it) and sees every packet the real binary sends.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "core/protocol.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

using Steady = std::chrono::steady_clock;

const std::string kDemo = std::string(VORLIX_SOURCE_DIR) + "/demo";
const std::string kF10 = "\033[21~";

struct Command {
  uint8_t tag;
  std::vector<uint8_t> bytes;  // the whole packet
  Steady::time_point at;
  size_t answered = 0;    // the data bytes of a ReadLink's reply
  size_t count() const {  // data bytes of a WriteLink, or those a ReadLink asks for
    if (tag == 3) return bytes.size() - 5;
    if (tag == 4) return static_cast<size_t>(bytes[5] << 8 | bytes[6]);
    return 0;
  }
  int tenths() const { return bytes[3] << 8 | bytes[4]; }  // the timeout of a WriteLink or ReadLink
};

// A linkops adapter on a loopback port, served by a thread of its own: it answers the open
// as told, takes WriteLinks into `received` and answers ReadLinks from what the board sends.
class FakeAdapter {
 public:
  enum class Open { kAccept, kRefuse, kNotLinkops, kSilent };

  explicit FakeAdapter(Open open = Open::kAccept) : open_(open) {
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeAdapter() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
    close(listener_);
  }

  std::string link(const std::string& resource = "") const {
    return "linkops:127.0.0.1:" + std::to_string(port_) + (resource.empty() ? "" : "/" + resource);
  }

  void boardSends(const std::vector<uint8_t>& b) {
    std::lock_guard<std::mutex> lock(m_);
    toServer_.insert(toServer_.end(), b.begin(), b.end());
    cv_.notify_all();
  }
  // Waits until the server has written n bytes to the board; returns them all.
  std::vector<uint8_t> received(size_t n, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                 [&] { return fromServer_.size() >= n; });
    return fromServer_;
  }
  // An unprompted packet, sent between two commands.
  void event(const std::vector<uint8_t>& packet) {
    std::lock_guard<std::mutex> lock(m_);
    events_.push_back(packet);
  }
  // The next ReadLink is answered with these bytes instead, and then the connection closes.
  void answerNextReadWith(std::vector<uint8_t> raw) {
    std::lock_guard<std::mutex> lock(m_);
    rawReply_ = std::move(raw);
  }
  // Once the board's bytes are all delivered, it answers nothing more.
  void fallSilentWhenDelivered() { silentWhenDelivered_ = true; }

  std::vector<Command> commands() {
    std::lock_guard<std::mutex> lock(m_);
    return commands_;
  }
  std::vector<uint8_t> openPacket() {
    std::lock_guard<std::mutex> lock(m_);
    return open_packet_;
  }

 private:
  bool readExactly(uint8_t* p, size_t n) {
    size_t have = 0;
    while (have < n) {
      if (stop_) return false;
      sendEvents();
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      ssize_t k = recv(fd_, p + have, n - have, 0);
      if (k <= 0) return false;
      have += static_cast<size_t>(k);
    }
    return true;
  }
  void sendAll(const std::vector<uint8_t>& b) {
    if (!b.empty()) [[maybe_unused]]
      ssize_t k = ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL);
  }
  void sendEvents() {
    std::vector<std::vector<uint8_t>> e;
    {
      std::lock_guard<std::mutex> lock(m_);
      e.swap(events_);
    }
    for (auto& p : e) sendAll(p);
  }
  static std::vector<uint8_t> packet(uint8_t tag, std::vector<uint8_t> body) {
    size_t size = 3 + body.size();
    std::vector<uint8_t> p = {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), tag};
    p.insert(p.end(), body.begin(), body.end());
    return p;
  }

  void serve() {
    pollfd pl{listener_, POLLIN, 0};
    while (!stop_ && poll(&pl, 1, 20) <= 0) {
    }
    if (stop_) return;
    fd_ = accept(listener_, nullptr, nullptr);
    std::vector<uint8_t> o(106);
    if (!readExactly(o.data(), o.size())) return;
    {
      std::lock_guard<std::mutex> lock(m_);
      open_packet_ = o;
    }
    std::vector<uint8_t> reply(o.begin(), o.begin() + 40);
    switch (open_) {
      case Open::kAccept:
      case Open::kRefuse:
        reply.push_back(65);
        reply.push_back(open_ == Open::kAccept ? 0 : 4);
        reply.resize(107, 0);
        sendAll(reply);
        break;
      case Open::kNotLinkops:
        sendAll({'-', '\n'});
        break;
      case Open::kSilent:
        break;
    }
    for (;;) {
      uint8_t head[2];
      if (!readExactly(head, 2)) return;
      size_t size = static_cast<size_t>(head[0] << 8 | head[1]);
      Command c{0, std::vector<uint8_t>(size), Steady::now()};
      c.bytes[0] = head[0], c.bytes[1] = head[1];
      if (size < 3 || !readExactly(c.bytes.data() + 2, size - 2)) return;
      c.tag = c.bytes[2];
      {
        std::lock_guard<std::mutex> lock(m_);
        commands_.push_back(c);
      }
      if (silent_) continue;
      if (c.tag == 3) {
        std::lock_guard<std::mutex> lock(m_);
        fromServer_.insert(fromServer_.end(), c.bytes.begin() + 5, c.bytes.end());
        cv_.notify_all();
        size_t n = c.count();
        sendAll(packet(67, {0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}));
      } else if (c.tag == 4) {
        size_t want = c.count();
        int tenths = c.bytes[3] << 8 | c.bytes[4];
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::milliseconds(tenths * 100),
                     [&] { return toServer_.size() >= want || rawReply_ || stop_; });
        if (rawReply_) {
          sendAll(*rawReply_);
          shutdown(fd_, SHUT_WR);
          silent_ = true;
          continue;
        }
        size_t n = std::min(want, toServer_.size());
        std::vector<uint8_t> body = {0};  // status 0 also on a timeout, as small adapters do
        body.insert(body.end(), toServer_.begin(), toServer_.begin() + static_cast<long>(n));
        toServer_.erase(toServer_.begin(), toServer_.begin() + static_cast<long>(n));
        commands_.back().answered = n;
        if (silentWhenDelivered_ && n > 0 && toServer_.empty()) silent_ = true;
        lock.unlock();
        sendAll(packet(68, body));
      } else if (c.tag == 2) {
        sendAll(packet(66, {0}));
      }
    }
  }

  Open open_;
  int listener_ = -1, fd_ = -1, port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false}, silentWhenDelivered_{false};
  bool silent_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<uint8_t> toServer_;
  std::vector<uint8_t> fromServer_, open_packet_;
  std::vector<std::vector<uint8_t>> events_;
  std::optional<std::vector<uint8_t>> rawReply_;
  std::vector<Command> commands_;
};

ServerOptions through(const FakeAdapter& adapter, std::vector<std::string> args = {},
                      const std::string& resource = "") {
  ServerOptions o;
  o.link = false;
  o.args = std::move(args);
  o.env = {{"VORLIX_LINK", adapter.link(resource)}};
  return o;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Linkops, TheOpenCarriesTheResourceAndAResetComesBeforeTheBootBytes) {
  FakeAdapter adapter;
  ServerProcess s(through(adapter, {"-d", kDemo, "-r"}, "B300"));
  std::vector<uint8_t> booter = fileBytes(kDemo + "/vxboot.x");
  ASSERT_GT(booter.size(), 2u);
  std::vector<uint8_t> expected = {static_cast<uint8_t>(booter.size())};
  expected.insert(expected.end(), booter.begin(), booter.end());
  std::vector<uint8_t> got = adapter.received(expected.size());
  ASSERT_GE(got.size(), expected.size()) << s.output();
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + static_cast<long>(expected.size())),
            expected);

  std::vector<uint8_t> open = adapter.openPacket();
  std::string service(open.begin(), open.begin() + 40);
  EXPECT_EQ(service, "inmos.com(tcplink-linkops-01.00)        ");
  EXPECT_EQ(open[40], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&open[41])), "B300");

  std::vector<Command> c = adapter.commands();
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[0].bytes, (std::vector<uint8_t>{0, 7, 5, 0, 0, 0, 0})) << "Reset first";
  EXPECT_GE(c[1].at - c[0].at, std::chrono::milliseconds(100)) << "a pause after the Reset";
  EXPECT_EQ(c[1].tag, 3);

  // The board's type, then the image goes out; the board stops the server.
  adapter.boardSends(word(0));
  ASSERT_TRUE(s.waitForOutput("Booting Vorlix...\n"));
  adapter.received(expected.size() + 200);
  adapter.boardSends({0xFF, 0, 5});
  EXPECT_EQ(s.waitExit(), 5) << s.output();
  c = adapter.commands();
  EXPECT_EQ(c.back().bytes, (std::vector<uint8_t>{0, 3, 2})) << "Close at the end";
  for (const Command& k : c) EXPECT_NE(k.tag, 6) << "no Analyse";
}

TEST(Linkops, ARefusedOrUnansweredOpenEndsTheServerBeforeAnythingElseIsSent) {
  const struct {
    FakeAdapter::Open open;
    const char* says;
  } cases[] = {
      {FakeAdapter::Open::kRefuse,
       "the adapter answered the open: refused: resource not known "
       "(status 4)"},
      {FakeAdapter::Open::kNotLinkops, "it does not understand the open"},
      // Silence: the open's timeout, shortened, as this is about what the user is told.
      {FakeAdapter::Open::kSilent, "the adapter did not answer the open within 0.2 seconds"},
  };
  for (const auto& c : cases) {
    FakeAdapter adapter(c.open);
    ServerOptions o = through(adapter, {"-r"}, "NOPE");
    o.env.push_back({"VORLIX_LINKOPS_OPEN_TIMEOUT", "0.2"});
    ServerProcess s(o);
    EXPECT_EQ(s.waitExit(), 1);
    EXPECT_NE(s.errors().find("VORLIX_LINK=" + adapter.link("NOPE") + ": "), std::string::npos)
        << s.errors();
    EXPECT_NE(s.errors().find(c.says), std::string::npos) << s.errors();
    EXPECT_EQ(s.output().find("Booting"), std::string::npos) << s.output();
    EXPECT_TRUE(adapter.commands().empty()) << "a command after the failed open";
  }
}

// A request to the EXE services: the escape byte, the class, the function code.
std::vector<uint8_t> exe(int function) { return {0xFF, 1, static_cast<uint8_t>(function)}; }
std::vector<uint8_t> linkString(const std::string& s) {
  return word(static_cast<int32_t>(s.size())) + bytes(s);
}

TEST(Linkops, BulkBytesTravelInFragmentsOfAtMost1024) {
  TempDir dir;
  std::string text;
  for (int i = 0; text.size() < 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
  std::string data;
  for (int i = 0; i < 2000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  dir.write("in.dat", data);

  FakeAdapter adapter;
  ServerOptions o = through(adapter);
  o.cwd = dir.path();
  ServerProcess s(o);
  // Plain text from the board, then a file written by the board and one read back.
  adapter.boardSends(bytes(text));
  ASSERT_TRUE(s.waitForOutput(text)) << s.output().size();
  adapter.boardSends(exe(6) + linkString("out.dat") + word(4));  // create, binary write
  std::vector<uint8_t> r = adapter.received(8);
  ASSERT_EQ(r.size(), 8u);
  int32_t handle = r[0] | r[1] << 8 | r[2] << 16 | r[3] << 24;
  adapter.boardSends(exe(14) + word(handle) + word(3000) + std::vector<uint8_t>(3000, 'x'));
  adapter.boardSends(exe(7) + word(handle));
  adapter.boardSends(exe(0) + linkString("in.dat") + word(3));  // open, binary read
  r = adapter.received(8 + 4 + 4 + 8);
  ASSERT_EQ(r.size(), 24u);
  handle = r[16] | r[17] << 8 | r[18] << 16 | r[19] << 24;
  adapter.boardSends(exe(13) + word(handle) + word(2000));  // the most that one read returns
  r = adapter.received(24 + 4 + 2000 + 4);
  ASSERT_EQ(r.size(), 24u + 2008u);
  EXPECT_EQ(std::string(r.begin() + 28, r.begin() + 28 + 2000), data);
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 8, r.begin() + 16), word(0) + word(0))
      << "the write and the close succeed";
  EXPECT_TRUE(dir.read("out.dat") == std::string(3000, 'x')) << dir.read("out.dat").size();

  size_t largestWrite = 0, largestRead = 0;
  for (const Command& c : adapter.commands()) {
    if (c.tag == 3) largestWrite = std::max(largestWrite, c.count());
    if (c.tag == 4) largestRead = std::max(largestRead, c.count());
    EXPECT_GT(c.tag == 3 || c.tag == 4 ? c.count() : 1, 0u) << "a zero-length transfer";
  }
  EXPECT_EQ(largestWrite, 1024u);
  EXPECT_EQ(largestRead, 1024u);
  adapter.boardSends({0xFF, 0, 0});
  EXPECT_EQ(s.waitExit(), 0);
}

// A counted payload that the board sends in one piece: the request for it, and how what the
// server took of it shows (the file written, or standard output).
struct Payload {
  const char* name;
  bool toFile;  // write file, else block output
};
const Payload kPayloads[] = {{"write file", true}, {"block output", false}};

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>('a' + i * 7 % 26);
  return b;
}

int32_t wordAt(const std::vector<uint8_t>& r, size_t at) {
  return static_cast<int32_t>(r[at] | r[at + 1] << 8 | r[at + 2] << 16 |
                              static_cast<uint32_t>(r[at + 3]) << 24);
}

// Opens out.dat for a binary write when the payload goes to a file; the request that
// announces `count` bytes of payload, of which the board then sends `sent`.
std::vector<uint8_t> payloadRequest(FakeAdapter& adapter, const Payload& p, int32_t count,
                                    size_t sent) {
  std::vector<uint8_t> request;
  if (p.toFile) {
    adapter.boardSends(exe(exe::kCreateFile) + linkString("out.dat") + word(4));
    std::vector<uint8_t> r = adapter.received(8);
    EXPECT_EQ(r.size(), 8u);
    if (r.size() < 8) return {};
    EXPECT_EQ(wordAt(r, 4), 0) << "the create";
    request = exe(exe::kWriteFile) + word(wordAt(r, 0)) + word(count);
  } else {
    request = {service::kEscape, service::kTerm, term::kBlockOutput};
    request = request + word(count);
  }
  return request + pattern(sent);
}

size_t countOf(const std::string& text, const std::vector<uint8_t>& piece) {
  size_t n = 0;
  std::string needle(piece.begin(), piece.end());
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(Linkops, APayloadOverSeveralReadLinksIsTakenWholeAndAskedForByItsCount) {
  const size_t n = 5000;  // five ReadLinks
  for (const Payload& p : kPayloads) {
    SCOPED_TRACE(p.name);
    TempDir dir;
    FakeAdapter adapter;
    ServerOptions o = through(adapter);
    o.cwd = dir.path();
    ServerProcess s(o);
    adapter.boardSends(payloadRequest(adapter, p, static_cast<int32_t>(n), n));
    std::vector<uint8_t> sent = pattern(n);
    if (p.toFile) {
      std::vector<uint8_t> r = adapter.received(12);
      ASSERT_EQ(r.size(), 12u);
      EXPECT_EQ(wordAt(r, 8), 0) << "the write";
      EXPECT_TRUE(dir.read("out.dat") == std::string(sent.begin(), sent.end()))
          << dir.read("out.dat").size();
    } else {
      adapter.boardSends(bytes("<end>"));
      ASSERT_TRUE(s.waitForOutput("<end>"));
      std::string out = s.output();
      EXPECT_NE(out.find(std::string(sent.begin(), sent.end()) + "<end>"), std::string::npos)
          << out.size();
    }
    // The board sent each request whole: a ReadLink for announced bytes (more than one, with
    // more than the shortest timeout) that brought fewer waited out its timeout for bytes
    // that were not on their way.
    size_t asked = 0;
    for (const Command& c : adapter.commands())
      if (c.tag == 4 && c.count() > 1 && c.tenths() > 1) {
        EXPECT_EQ(c.answered, c.count()) << "a ReadLink for more than was sent";
        asked += c.count();
      }
    EXPECT_GE(asked, n);
    adapter.boardSends({0xFF, 0, 0});
    EXPECT_EQ(s.waitExit(), 0) << s.output();
  }
}

TEST(Linkops, APayloadCutShortByATimeoutTakesExactlyTheBytesThatCame) {
  const size_t announced = 3000, came = 1500;  // the second ReadLink comes back short
  for (const Payload& p : kPayloads) {
    SCOPED_TRACE(p.name);
    TempDir dir;
    FakeAdapter adapter;
    ServerOptions o = through(adapter);
    o.cwd = dir.path();
    ServerProcess s(o);
    adapter.boardSends(payloadRequest(adapter, p, static_cast<int32_t>(announced), came));
    ASSERT_TRUE(s.waitForOutput("<timeout>")) << s.output();
    // What the board sends next is a request of its own, read from its first byte.
    adapter.boardSends(bytes("<next>") + exe(exe::kFixedAnswer));
    std::vector<uint8_t> r = adapter.received(p.toFile ? 12 : 4);
    ASSERT_TRUE(s.waitForOutput("<next>"));
    ASSERT_EQ(r.size(), p.toFile ? 12u : 4u) << "no reply to the request cut short";
    EXPECT_EQ(wordAt(r, r.size() - 4), 67) << "the fixed answer";
    std::vector<uint8_t> sent = pattern(came);
    std::string taken = p.toFile ? dir.read("out.dat") : s.output();
    EXPECT_EQ(countOf(taken, sent), 1u) << taken.size();
    if (p.toFile) {
      EXPECT_EQ(taken.size(), came);
    }
    adapter.boardSends({0xFF, 0, 0});
    EXPECT_EQ(s.waitExit(), 0) << s.output();
  }
}

// After a burst that kept the reads gathering more than a byte, the board waits for the reply
// to its request: once the reply has gone out, the next read asks for one byte with the wait's
// timeout again, not for more with the shortest one, which the idle board would make the
// server wait out after every request.
TEST(Linkops, TheReadAfterAReplyAsksForOneByteAgain) {
  FakeAdapter adapter;
  ServerProcess s(through(adapter));
  // A byte, then reads of three: every read of the burst comes back full.
  const std::string text(100, 'x');
  adapter.boardSends(bytes(text) + exe(exe::kFixedAnswer));
  std::vector<uint8_t> r = adapter.received(4);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(wordAt(r, 0), 67) << "the fixed answer";
  adapter.boardSends(bytes("<end>"));
  ASSERT_TRUE(s.waitForOutput(text + "<end>")) << s.output();
  std::vector<Command> c = adapter.commands();
  size_t write = 0;
  while (write < c.size() && c[write].tag != 3) ++write;
  ASSERT_LT(write + 1, c.size()) << "no WriteLink of the reply, or nothing after it";
  EXPECT_EQ(c[write + 1].tag, 4);
  EXPECT_EQ(c[write + 1].count(), 1u) << "the read after the reply";
  EXPECT_GT(c[write + 1].tenths(), 1) << "the read after the reply";
  size_t gathered = 0;
  for (size_t i = 0; i < write; ++i) gathered = std::max(gathered, c[i].count());
  EXPECT_GT(gathered, 1u) << "the burst was read in pieces of more than a byte";
  adapter.boardSends({0xFF, 0, 0});
  EXPECT_EQ(s.waitExit(), 0) << s.output();
}

// A request's head and fixed fields come in as few reads as the protocol allows, none asking
// for a byte that does not come: the escape byte alone (the board may have sent nothing else),
// the class with the byte after it, the function's fields of fixed size together; and text
// before a request is gathered three bytes at a time, so that no read asks past the request.
TEST(Linkops, ARequestComesInAsFewReadsAsItsBytesAllow) {
  const struct {
    const char* name;
    std::vector<uint8_t> sent;
    std::vector<size_t> reads;  // what the reads ask for until the reply goes out
    const char* keys;
  } cases[] = {
      {"TIME&DATE", exe(exe::kGetTimeAndDate), {1, 2}, ""},
      {"read file", exe(exe::kReadFile) + word(99) + word(2000), {1, 2, 8}, ""},
      {"an echo, then read key", bytes("a") + std::vector<uint8_t>{0xFF, 2, 0}, {1, 3}, "k"},
      {"set cursor, then TIME&DATE",
       std::vector<uint8_t>{0xFF, 2, 1} + word(3) + word(4) + exe(exe::kGetTimeAndDate),
       {1, 2, 8, 3},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdapter adapter;
    ServerOptions o = through(adapter);
    o.stdinText = c.keys;
    o.keepStdinOpen = true;
    ServerProcess s(o);
    adapter.boardSends(c.sent);
    ASSERT_GE(adapter.received(4).size(), 4u) << "no reply";
    std::vector<size_t> asked;
    for (const Command& k : adapter.commands()) {
      if (k.tag == 3) break;
      if (k.tag != 4 || (asked.empty() && k.answered == 0)) continue;  // the idle loop's reads
      asked.push_back(k.count());
      EXPECT_EQ(k.answered, k.count()) << "a read for more than came";
    }
    EXPECT_EQ(asked, c.reads);
    adapter.boardSends({0xFF, 0, 0});
    EXPECT_EQ(s.waitExit(), 0) << s.output();
  }
}

// A literal 0xFF at the end of a burst: a read that asked for a byte after it waits out the
// shortest timeout for a byte that does not come, and the byte shows.
TEST(Linkops, ALiteralAtTheEndOfABurstShowsAfterTheShortestTimeout) {
  FakeAdapter adapter;
  ServerProcess s(through(adapter));
  adapter.boardSends(bytes("x") + std::vector<uint8_t>{0xFF, 0xFF});
  ASSERT_TRUE(s.waitForOutput("x\xFF")) << s.output();
  // Short reads other than the idle loop's (one byte with the wait's timeout, answered with
  // none while nothing comes) had the shortest timeout.
  int shortReads = 0;
  for (const Command& k : adapter.commands()) {
    const bool idle = k.count() == 1 && k.answered == 0 && k.tenths() > 1;
    if (k.tag != 4 || k.answered == k.count() || idle) continue;
    EXPECT_EQ(k.tenths(), 1) << "a read that waited for a byte that may not come";
    ++shortReads;
  }
  EXPECT_GE(shortReads, 1);
  adapter.boardSends({0xFF, 0, 0});
  EXPECT_EQ(s.waitExit(), 0) << s.output();
}

std::vector<uint8_t> message(bool fatal, const std::string& text) {
  size_t size = 4 + text.size();
  return std::vector<uint8_t>{static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 0x80,
                              static_cast<uint8_t>(fatal)} +
         bytes(text);
}

TEST(Linkops, AdapterMessagesShowOnStandardErrorAndAFatalOneEndsTheServer) {
  FakeAdapter adapter;
  ServerProcess s(through(adapter));
  adapter.boardSends(bytes("up\n"));
  ASSERT_TRUE(s.waitForOutput("up\n"));
  adapter.event(message(false, "keep\x01 alive"));  // no terminator, a control character
  adapter.boardSends(bytes("still up\n"));
  ASSERT_TRUE(s.waitForOutput("still up\n"));
  for (int i = 0; i < 100 && s.errors().empty(); ++i) usleep(20000);
  EXPECT_EQ(s.errors(), "Message from the link adapter: keep? alive\n");
  EXPECT_EQ(s.output().find("keep"), std::string::npos) << "nothing of it on the screen";
  adapter.event(message(true, "power fail"));
  EXPECT_EQ(s.waitExit(), 1);
  EXPECT_NE(s.errors().find("error: the link " + adapter.link() +
                            " was ended by the adapter: power fail"),
            std::string::npos)
      << s.output();
}

TEST(Linkops, APeerThatSpeaksLinkopsWronglyEndsTheServerWithAMessage) {
  const struct {
    std::vector<uint8_t> reply;
    const char* says;
  } cases[] = {
      {{0, 2, 0x44, 0}, "out of step: the adapter sent a packet of impossible size 2"},
      {{0x40, 0, 0x44, 0}, "out of step: the adapter sent a packet of impossible size 16384"},
      {{0, 5, 0x63, 0, 0}, "a packet of unknown tag 99"},
      {{0, 6, 0x43, 0, 0, 1}, "a packet of tag 67 that answers nothing asked"},
      {{0, 8, 0x44, 0, 'a', 'b', 'c', 'd'}, "sent 4 bytes for a read of 1"},
      {{0, 5, 0x44, 9, 'a'}, "could not read from the board: link fatal (status 9)"},
      {{0, 9, 0x44, 0, 'a'}, "was closed by the adapter"},
  };
  for (const auto& c : cases) {
    FakeAdapter adapter;
    adapter.answerNextReadWith(c.reply);
    ServerProcess s(through(adapter));
    EXPECT_EQ(s.waitExit(), 1) << c.says;
    EXPECT_NE(s.errors().find("error: the link " + adapter.link() + " "), std::string::npos)
        << s.errors();
    EXPECT_NE(s.errors().find(c.says), std::string::npos) << s.errors();
  }
}

TEST(Linkops, AnAdapterThatStopsAnsweringTimesOutAndTheStopHotkeyStillWorks) {
  FakeAdapter adapter;
  ServerOptions o = through(adapter);
  o.pty = true;
  ServerProcess s(o);
  adapter.fallSilentWhenDelivered();
  adapter.boardSends(bytes("ready\r\n") + exe(15));  // a request whose reply is one word
  ASSERT_TRUE(s.waitForOutput("<timeout>", 6000)) << s.output();
  auto typed = Steady::now();
  s.type(kF10 + "S");
  EXPECT_EQ(s.waitExit(8000), 0) << s.output();
  EXPECT_LT(Steady::now() - typed, std::chrono::seconds(5));
}

// While the server waits for a stalled adapter's answer to a WriteLink (for up to the link
// timeout), a terminating signal or the stop hotkey ends it at once, as on every other link:
// no timeout is waited out first.
TEST(Linkops, WhileAStalledAdapterIsAwaitedSignalsAndTheStopHotkeyEndTheServerAtOnce) {
  const struct {
    const char* name;
    std::function<void(ServerProcess&)> end;
    int code;
  } cases[] = {
      {"SIGTERM", [](ServerProcess& s) { s.signal(SIGTERM); }, 128 + SIGTERM},
      {"SIGQUIT", [](ServerProcess& s) { s.signal(SIGQUIT); }, 128 + SIGQUIT},
      {"F10 S", [](ServerProcess& s) { s.type(kF10 + "S"); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdapter adapter;
    ServerOptions o = through(adapter);
    o.pty = true;
    ServerProcess s(o);
    adapter.fallSilentWhenDelivered();
    adapter.boardSends(bytes("ready\r\n") + exe(exe::kFixedAnswer));  // a one-word reply
    ASSERT_TRUE(s.waitForOutput("ready")) << s.output();
    // The reply's WriteLink has gone out and is not answered.
    auto deadline = Steady::now() + std::chrono::seconds(5);
    for (;;) {
      std::vector<Command> sent = adapter.commands();
      if (!sent.empty() && sent.back().tag == 3) break;
      ASSERT_LT(Steady::now(), deadline) << "no WriteLink of the reply";
      usleep(2000);
    }
    auto asked = Steady::now();
    c.end(s);
    EXPECT_EQ(s.waitExit(5000), c.code) << s.output();
    EXPECT_LT(Steady::now() - asked, std::chrono::milliseconds(1000));
    EXPECT_EQ(s.output().find("<timeout>"), std::string::npos) << s.output();
  }
}

}  // namespace
}  // namespace vx::test
