#include "core/link.h"

#include <algorithm>
#include <cstring>

#include "core/link_tap.h"
#include "core/protocol.h"
#include "platform/link/link_port.h"
#include "platform/system/clock.h"
#include "platform/system/stop.h"
#include "platform/terminal/console.h"

namespace vx {

void Link::timeoutNotice() {
  console_.write("<timeout>");
  console_.flush();
  if (tap_) tap_->timedOut();
}

void Link::report(const LinkField& field) { tap_->field(field); }

Link::Link(LinkPort& port, Clock& clock, Console& console)
    : port_(port), clock_(clock), console_(console) {}

bool Link::dataReady() {
  bool ready = !port_.bufferedInput().empty();
  if (ready) heard_ = true;
  return ready;
}

// Waits for a status bit. The wait gives up once the seconds field of the clock has changed
// twice, that is between one and two seconds after it began; in between the port sleeps in the
// one wait (platform/system/wait.h), which takes the keys typed meanwhile, so that the hotkeys
// work, and ends at once on a stop of the server. The screen output gathered so far is shown
// before the server sleeps, and before the port puts its gathered replies on the wire.
bool Link::waitFor(Want want, uint8_t out) {
  int s0 = clock_.seconds();
  int changes = 0;
  for (;;) {
    if (want == Want::input ? !port_.bufferedInput().empty() : port_.writeOutputs(&out, 1) == 1)
      return true;
    // A server that is to stop does not wait for a peer that takes nothing: what it has not
    // taken would be dropped with the server anyway. Input still has its timeout, so that the
    // request in hand can finish.
    if (want != Want::input && stop::requested()) return false;
    int s = clock_.seconds();
    if (s != s0) {
      ++changes;
      s0 = s;
    }
    if (changes >= 2) return false;
    int ms = clock_.msToNextSecond();
    console_.flush();
    if (want == Want::input)
      port_.waitInput(ms);
    else if (!port_.waitOutput(ms))
      return false;  // the port gave up on its gathered bytes
    // A terminating signal, or the stop hotkey, ends the server here too, not only once the
    // loop is idle.
    stop::check();
  }
}

int Link::byteRead() {
  int b = takeByte();
  if (tap_) [[unlikely]]
    report({.kind = LinkField::kByte, .fromBoard = true, .whole = b >= 0, .value = b});
  return b;
}

// The first byte that the port holds, taken; -1 when it holds none.
[[gnu::always_inline]] inline int Link::heldByte() {
  std::span<const uint8_t> held = port_.bufferedInput();
  if (held.empty()) return -1;
  uint8_t b = held[0];
  port_.consumeInput(1);
  return b;
}

[[gnu::always_inline]] inline int Link::takeByte() {
  port_.expectInput(1);
  if (int b = heldByte(); b >= 0) return b;
  // What the board is to read before it answers goes out first.
  if (!flush()) return -1;
  if (waitFor(Want::input)) return heldByte();
  abort = true;
  timeoutNotice();
  return -1;
}

void Link::byteWrite(uint8_t b) {
  const bool before = abort;
  sendByte(b);
  if (tap_) [[unlikely]]
    report({.kind = LinkField::kByte, .fromBoard = false, .whole = !before && !abort, .value = b});
}

[[gnu::always_inline]] inline void Link::sendByte(uint8_t b) {
  if (port_.writeOutputs(&b, 1) == 1 || waitFor(Want::output, b)) return;
  abort = true;
  if (!stop::requested()) timeoutNotice();
}

[[gnu::always_inline]] inline int32_t Link::takeWord() {
  uint32_t sum = 0;
  if (!abort) port_.expectInput(4);
  for (int k = 0; k < 4; ++k) {
    if (abort) break;
    int32_t r = takeByte();  // -1 after a timeout: every higher bit becomes 1
    sum += static_cast<uint32_t>(r) << (8 * k);
  }
  return static_cast<int32_t>(sum);
}

// A word as the handler takes it (whole, or its low 16 bits): the trace shows the value so taken.
template <class Narrow>
Narrow Link::narrowWordRead() {
  const bool before = abort;
  const auto value = static_cast<Narrow>(takeWord());
  if (tap_) [[unlikely]]
    report(
        {.kind = LinkField::kWord, .fromBoard = true, .whole = !before && !abort, .value = value});
  return value;
}

int32_t Link::wordRead() { return narrowWordRead<int32_t>(); }

int16_t Link::word16Read() { return narrowWordRead<int16_t>(); }

uint16_t Link::uword16Read() { return narrowWordRead<uint16_t>(); }

void Link::wordWrite(int32_t value) {
  const bool before = abort;
  sendWord(value);
  if (tap_) [[unlikely]]
    report(
        {.kind = LinkField::kWord, .fromBoard = false, .whole = !before && !abort, .value = value});
}

[[gnu::always_inline]] inline void Link::sendWord(int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int k = 0; k < 4; ++k) {
    if (abort) return;
    sendByte(static_cast<uint8_t>(v >> (8 * k)));
  }
}

void Link::stringWrite(std::string_view text) {
  const bool before = abort;
  size_t end = text.find('\0');
  if (end != std::string_view::npos) text = text.substr(0, end);
  sendWord(static_cast<int32_t>(text.size() & 0xFFFF));
  for (char c : text) {
    if (abort) break;
    sendByte(static_cast<uint8_t>(c));
  }
  if (tap_) [[unlikely]]
    report({.kind = LinkField::kString,
            .fromBoard = false,
            .whole = !before && !abort,
            .value = static_cast<int32_t>(text.size() & 0xFFFF),
            .text = text});
}

Status Link::stringRead(std::string& out, int size) {
  const bool before = abort;
  out.clear();
  int32_t n = takeWord();
  auto tell = [&](bool refused) {
    if (tap_) [[unlikely]]
      report({.kind = LinkField::kString,
              .fromBoard = true,
              .whole = !before && !abort,
              .refused = refused,
              .value = n,
              .text = out});
  };
  if (n < 0) {
    tell(true);
    return Status::failure(kNegativeStringLength);
  }
  if (n > size - 1) {
    // Refused, but taken off the link all the same, so that the next field is read where the
    // board put it rather than from the middle of this string.
    for (int32_t i = 0; i < n && !abort; ++i) takeByte();
    tell(true);
    return Status::failure(kBufferTooSmall);
  }
  expectBytes(n);
  bool ended = false;  // the text ends at its first zero byte, as a C string would
  for (int32_t i = 0; i < n && !abort; ++i) {
    int b = takeByte();
    if (b == 0) ended = true;
    if (!ended && b >= 0) out.push_back(static_cast<char>(b));
  }
  tell(false);
  return {};
}

size_t Link::blockRead(uint8_t* data, size_t n) {
  const bool before = abort;
  size_t got = 0;
  if (n > 0 && !abort) port_.expectInput(n);
  while (got < n && !abort) {
    // What the port holds already is taken in one copy; when it holds nothing, one byte
    // read waits for the next byte (or times out).
    std::span<const uint8_t> held = port_.bufferedInput();
    if (!held.empty()) {
      size_t k = std::min(held.size(), n - got);
      std::memcpy(data + got, held.data(), k);
      port_.consumeInput(k);
      got += k;
      continue;
    }
    int b = takeByte();
    if (b < 0) break;
    data[got++] = static_cast<uint8_t>(b);
  }
  if (tap_ && n > 0) [[unlikely]]
    report({.kind = LinkField::kBytes,
            .fromBoard = true,
            .whole = !before && !abort,
            .value = static_cast<int32_t>(got)});
  return got;
}

std::span<const uint8_t> Link::held() { return port_.bufferedInput(); }

void Link::consume(size_t n) { port_.consumeInput(n); }

void Link::expectBytes(int32_t count, int32_t likely) {
  if ((count > 0 || likely > 0) && !abort)
    port_.expectInput(static_cast<size_t>(std::max(count, 0)),
                      static_cast<size_t>(std::max(likely, 0)));
}

int Link::functionRead(int serviceClass) {
  int function = byteRead();
  if (function >= 0) expectBytes(fixedFieldBytes(serviceClass, function));
  return function;
}

void Link::blockWrite(const uint8_t* data, int count) {
  const bool before = abort;
  int i = 0;
  while (i < count && !abort) {
    // The bytes that the adapter takes at once go in one call; a byte that it does not
    // take is sent with byte write, which waits for it (or times out).
    i += static_cast<int>(port_.writeOutputs(data + i, static_cast<size_t>(count - i)));
    if (i < count) sendByte(data[i++]);
  }
  if (tap_ && count > 0) [[unlikely]]
    report({.kind = LinkField::kBytes, .fromBoard = false, .whole = !before && !abort, .value = i});
}

void Link::pause(int units) {
  flush();
  clock_.sleepMs(units * 40);
  stop::check();  // a terminating signal or the stop hotkey ended the pause
}

void Link::writeReset(uint8_t value) {
  flush();
  port_.writeReset(value);
}

// A peer that takes none of the gathered bytes gives up, as a status wait does, once the
// clock's seconds have changed twice: the rest of the request's bytes are dropped.
bool Link::flush() {
  console_.flush();
  if (port_.flush(clock_.msToNextSecond() + 1000)) return true;
  abort = true;
  if (!stop::requested()) timeoutNotice();
  return false;
}

}  // namespace vx
