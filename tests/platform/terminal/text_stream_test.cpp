// The board's character stream: the scanner of text runs against its plain twin, the
// tokenizer against itself split anywhere, and every consumer of the stream (what reaches the
// terminal, the monochrome rendition, the followed cursor, the teletype, the transcript)
// agreeing on where each sequence ends.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/pc_screen.h"
#include "graphics/teletype.h"
#include "platform/terminal/monochrome.h"
#include "platform/terminal/terminal_text.h"
#include "platform/terminal/text_runs.h"
#include "platform/terminal/text_tokens.h"

namespace vx::test {
namespace {

const C1Form kForms[] = {C1Form::kNone, C1Form::kEightBit, C1Form::kUtf8};

// Every byte value at every position of buffers of every length up to three vector widths,
// amid text of several kinds (ASCII, box drawing and other bytes with the high bit set, DEL):
// the word-wise and the SSE2 scanners stop where the plain loop does.
TEST(TextRuns, EveryFormStopsWhereThePlainLoopDoes) {
  using Scan = size_t (*)(const uint8_t*, size_t, C1Form);
  std::vector<std::pair<const char*, Scan>> scans = {{"words", runs::words}};
#if defined(__SSE2__)
  scans.emplace_back("sse2", runs::sse2);
#endif
  scans.emplace_back("textRun",
                     [](const uint8_t* d, size_t n, C1Form f) { return textRun(d, n, f); });
  const uint8_t grounds[] = {'a', 0xCD, 0xA0, 0x7F, 0xFF, 0x9B};
  uint8_t buffer[48];
  for (C1Form form : kForms)
    for (uint8_t ground : grounds)
      for (size_t n = 0; n <= sizeof buffer; ++n)
        for (size_t at = 0; at < std::max<size_t>(n, 1); ++at)
          for (int v = 0; v < 256; ++v) {
            std::fill(buffer, buffer + n, ground);
            if (at < n) buffer[at] = static_cast<uint8_t>(v);
            const size_t want = runs::plain(buffer, n, form);
            size_t escape = 0;
            while (escape < n && buffer[escape] != 0x1B) ++escape;
            ASSERT_EQ(escapeAt(buffer, n), escape)
                << "length " << n << " byte " << v << " at " << at;
            for (auto& [name, scan] : scans)
              ASSERT_EQ(scan(buffer, n, form), want)
                  << name << " form " << static_cast<int>(form) << " ground " << int{ground}
                  << " length " << n << " byte " << v << " at " << at;
          }
}

// Records the tokens as text: T(text) C(control) S(kind,c1,final,parameters,intermediates).
class Recorder : public TextSink {
 public:
  std::string log;
  void text(const uint8_t* data, size_t n) override {
    // Runs may be cut anywhere by a write; the log joins neighbouring pieces of text.
    if (!inText_) log += "T(";
    log.append(reinterpret_cast<const char*>(data), n);
    inText_ = true;
  }
  void control(uint8_t b) override {
    close();
    log += "C" + std::to_string(b) + " ";
  }
  void sequence(const Sequence& s) override {
    close();
    log += "S(" + std::to_string(static_cast<int>(s.kind)) + (s.c1 ? "c1," : ",") +
           std::to_string(s.final) + "," + std::string(s.parameters) + "," +
           std::string(s.intermediates) + "," + std::string(s.bytes) + ") ";
  }
  void stringBytes(const uint8_t* data, size_t n) override {
    close();
    strings.append(reinterpret_cast<const char*>(data), n);
  }
  std::string finish() {
    close();
    return log;
  }
  std::string strings;

 private:
  void close() {
    if (inText_) log += ") ";
    inText_ = false;
  }
  bool inText_ = false;
};

// Streams that hold every kind of token, cut short, overlong and badly ordered sequences
// among them: fed whole, split in two at every byte and byte by byte, the tokens are the same.
TEST(TextTokenizer, ASplitAnywhereGivesTheSameTokens) {
  const std::string overlong = "\x1b[" + std::string(200, '1') + "m";
  // Parameters of every length about the sixteen that are looked at in one step and about the
  // longest sequence kept, each run ended by a final byte, an intermediate, a control byte, a
  // byte from 0x80 up and the end of the stream.
  std::string lengths;
  for (size_t n : {0, 1, 2, 13, 14, 15, 16, 17, 18, 19, 31, 32, 33, 76, 77, 78, 79, 80}) {
    std::string p;
    for (size_t k = 0; k < n; ++k) p += "1;2?0:9<"[k % 8];
    for (const char* after : {"m", " q", "\r", "\x90", "\x1b[m"})
      lengths += "\x1b[" + p + after + "ab";
    lengths += "\x1b[" + p;
  }
  const std::string streams[] = {
      "plain text\r\nand\tcontrols\a\b\x7f",
      "ab\x1b[1;31mcd\x1b[0m\x1b[?25l\x1b[2 q\x1b(B\x1b#8\x1b"
      "7\x1b"
      "8e",
      "x\x1b]0;title\x07y\x1b]52;c;QQ==\x1b\\z\x1bPq~~\x1b\x1b[1mw\x1b_a\x18v\x1b^b\x1av",
      "\x1b[12\r\x1b[\nq\x1b\x1b\x1b[\x1b[1\x1b[m\x1b\x7f" + overlong + "end",
      "\x1b[1!2m\x1b[>c\x9b"
      "31m\x9d"
      "0;t\x9c\xc2\x9b"
      "4m\xc2\x9d"
      "0;t\xc2\x9c\xc2\xa9\x90q\x1b\\\x84",
      "\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\xc2",
      lengths,
  };
  for (C1Form form : kForms)
    for (const std::string& stream : streams) {
      auto run = [&](const std::vector<size_t>& cuts) {
        TextTokenizer t(form);
        Recorder r;
        size_t from = 0;
        for (size_t cut : cuts) {
          t.feed(std::string_view(stream).substr(from, cut - from), r);
          from = cut;
        }
        t.feed(std::string_view(stream).substr(from), r);
        return r.finish() + "|" + r.strings;
      };
      const std::string whole = run({});
      for (size_t k = 0; k <= stream.size(); ++k)
        ASSERT_EQ(run({k}), whole) << static_cast<int>(form) << " split at " << k << " of "
                                   << testing::PrintToString(stream);
      std::vector<size_t> every;
      for (size_t k = 1; k < stream.size(); ++k) every.push_back(k);
      ASSERT_EQ(run(every), whole) << testing::PrintToString(stream);
    }
}

TEST(TextTokenizer, C1ControlsInTheFormTheTerminalReads) {
  struct Case {
    C1Form form;
    std::string in, tokens;
  } cases[] = {
      // The PC's code page: every byte above 0x7F is text.
      {C1Form::kNone,
       "\x9b"
       "1m\xc2\x9b",
       "T(\x9b"
       "1m\xc2\x9b) "},
      {C1Form::kEightBit,
       "\x9b"
       "1ma",
       "S(1c1,109,1,,\x9b"
       "1m) T(a) "},
      {C1Form::kEightBit,
       "\x9d"
       "0;t\x9cz\x85",
       "S(2c1,93,,,) T(z) S(3c1,69,,,\x85) "},
      // In UTF-8 the C1 controls are C2 80..C2 9F; other characters are text.
      {C1Form::kUtf8,
       "\xc2\x9b"
       "1ma\x9b",
       "S(1c1,109,1,,\xc2\x9b"
       "1m) T(a\x9b) "},
      {C1Form::kUtf8,
       "\xc2\xa9\xc2\x9d"
       "0;t\xc2\x9cz",
       "T(\xc2\xa9) S(2c1,93,,,) T(z) "},
  };
  for (const Case& c : cases) {
    TextTokenizer t(c.form);
    Recorder r;
    t.feed(c.in, r);
    EXPECT_EQ(r.finish(), c.tokens) << testing::PrintToString(c.in);
  }
}

// A screen of cells in memory.
class Cells : public TextSurface {
 public:
  Cells() : chars(25, std::string(80, ' ')) {}
  int columns() const override { return 80; }
  int rows() const override { return 25; }
  void put(int column, int row, uint8_t c, uint8_t) override {
    chars[row][column] = static_cast<char>(c);
  }
  void fill(int top, int left, int bottom, int right, uint8_t) override {
    for (int r = std::max(top, 0); r <= std::min(bottom, 24); ++r)
      for (int c = std::max(left, 0); c <= std::min(right, 79); ++c) chars[r][c] = ' ';
  }
  void scrollUp(uint8_t) override {
    chars.erase(chars.begin());
    chars.push_back(std::string(80, ' '));
  }
  std::vector<std::string> chars;
};

// What is left of an output once the whole escape and control sequences in it are taken out
// (the outputs hold only whole ones: ESC [ parameters intermediates final, or ESC
// intermediates final).
std::string withoutSequences(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\x1b') {
      out.push_back(s[i++]);
      continue;
    }
    size_t j = i + 1;
    if (j < s.size() && s[j] == '[') {
      for (++j; j < s.size() && s[j] >= 0x30 && s[j] <= 0x3F;) ++j;
      while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2F) ++j;
      if (j < s.size() && s[j] >= 0x40 && s[j] <= 0x7E) {
        i = j + 1;
        continue;
      }
    } else {
      while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2F) ++j;
      if (j < s.size() && s[j] >= 0x30 && s[j] <= 0x7E) {
        i = j + 1;
        continue;
      }
    }
    out.push_back(s[i++]);  // not a whole sequence: left as it is
  }
  return out;
}

// Each consumer, fed the same stream in pieces, tells what it made of it.
struct Consumers {
  TerminalText terminal{{.filter = true, .followCursor = true, .followLine = true},
                        [](int& c, int& r) { c = 80, r = 24; }};
  TerminalText pipe{{.followCursor = true}, [](int& c, int& r) { c = 80, r = 24; }};
  MonochromeFilter monochrome;
  Transcript transcript;
  Cells cells;
  Teletype teletype;
  std::string terminalOut, pipeOut, monochromeOut, transcriptOut;

  Consumers() { teletype.setSurface(&cells); }
  void write(std::string_view piece) {
    terminal.write(piece, terminalOut);
    pipe.write(piece, pipeOut);
    monochromeOut += monochrome.filter(piece);
    transcript.take(piece, transcriptOut);
    teletype.write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
  }
};

// The same sequences reach every consumer whole, split in two at every byte, and byte by
// byte: all of them end each sequence at the same byte, so that the text after it is the same
// text for all, and the cursor lands on the same cell.
TEST(TextStream, EveryConsumerEndsEachSequenceWhereTheOthersDo) {
  struct Case {
    std::string in, shown;  // the stream, and its text once the sequences are gone
    int row, column;        // where it leaves the cursor
  } cases[] = {
      {"AB\x1b[\nCD", "AB\nCD", 1, 2},  // a line feed cuts the sequence short
      {"AB\x1b(BCD", "ABCD", 0, 4},     // an intermediate, then the final
      {"AB\x1b[31mCD", "ABCD", 0, 4},
      {"AB\x1b[1;44;97mCD", "ABCD", 0, 4},
      {"AB\x1b]0;title\x07"
       "CD",
       "ABCD", 0, 4},
      {"AB\x1b]0;t\x1b\\CD", "ABCD", 0, 4},
      {"AB\x1b]0;t\x18"
       "CD",
       "ABCD", 0, 4},
      {"AB\x1bPq\x1b[1mCD", "ABCD", 0, 4},  // an escape ends the string and counts
      {"AB\x1b\x1b[1mCD", "ABCD", 0, 4},
      {"AB\x1b[12\rCD", "AB\rCD", 0, 2},
      {"AB\x1b[?25lCD", "ABCD", 0, 4},
      {"AB\x1b[2 qCD", "ABCD", 0, 4},
      {"AB\x1b#8CD", "ABCD", 0, 4},
      {"AB\x1b"
       "7CD",
       "ABCD", 0, 4},
      {"AB\x1b[1\x1b[mCD", "ABCD", 0, 4},
      {"AB\x1b\x7f"
       "CD",
       "AB\x7f"
       "CD",
       0, 5},
      {"AB\x1b[" + std::string(150, '2') + "mCD", "ABCD", 0, 4},  // overlong: read and dropped
      {"AB\x1b[1!2mCD", "ABCD", 0, 4},  // a parameter after an intermediate
      {"\xc9" + std::string(40, '\xcd') + "\xbb", "\xc9" + std::string(40, '\xcd') + "\xbb", 0, 42},
      {std::string(80, 'x') + "\x1b[mY", std::string(80, 'x') + "Y", 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<size_t>> splits = {{}};
    for (size_t k = 1; k < c.in.size(); ++k) splits.push_back({k});
    std::vector<size_t> every;
    for (size_t k = 1; k < c.in.size(); ++k) every.push_back(k);
    splits.push_back(every);
    Cells expected;
    Teletype reference;
    reference.setSurface(&expected);
    reference.write(reinterpret_cast<const uint8_t*>(c.shown.data()), c.shown.size());
    for (const std::vector<size_t>& cuts : splits) {
      Consumers k;
      size_t from = 0;
      for (size_t cut : cuts) {
        k.write(std::string_view(c.in).substr(from, cut - from));
        from = cut;
      }
      k.write(std::string_view(c.in).substr(from));
      const std::string what =
          testing::PrintToString(c.in) + " cut at " + testing::PrintToString(cuts);
      EXPECT_EQ(withoutSequences(k.terminalOut), c.shown) << "terminal " << what;
      EXPECT_EQ(withoutSequences(k.monochromeOut), c.shown) << "monochrome " << what;
      EXPECT_EQ(withoutSequences(k.transcriptOut), c.shown) << "transcript " << what;
      EXPECT_EQ(k.pipeOut, c.in) << "pipe " << what;
      EXPECT_EQ(k.terminal.row(), c.row) << "terminal " << what;
      EXPECT_EQ(k.terminal.column(), c.column) << "terminal " << what;
      EXPECT_EQ(k.pipe.row(), c.row) << "pipe " << what;
      EXPECT_EQ(k.pipe.column(), c.column) << "pipe " << what;
      EXPECT_EQ(k.teletype.row(), c.row) << "teletype " << what;
      EXPECT_EQ(k.teletype.column(), c.column) << "teletype " << what;
      EXPECT_EQ(k.cells.chars, expected.chars) << "teletype " << what;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Without a screen the teletype follows the rendition only, by a shorter way for whole
// sequences: the attribute it arrives at is the one that byte after byte gives.
TEST(TextStream, TheTeletypeWithoutAScreenFollowsTheRenditionAsBytewise) {
  const std::string streams[] = {
      "a\x1b[1;31mb\x1b[44mc\x1b[0;5;7md",
      "\x1b]0;\x1b[1mtitle\x07\x1b[32m\x1b[1",
      "\x1b[?1;31m\x1b[36m\x1b[2 q\x1b[" + std::string(100, '1') + "m\x1b[45m",
      "\x1b\x1b[33m\x1b[12\r\x1b[41mx\x1b[;1m\x1bP\x1b[31m\x1b\\\x1b[35;m",
  };
  for (const std::string& stream : streams) {
    Teletype whole, bytewise;
    const auto* data = reinterpret_cast<const uint8_t*>(stream.data());
    whole.write(data, stream.size());
    for (char c : stream) bytewise.write(static_cast<uint8_t>(c));
    EXPECT_EQ(whole.attribute(), bytewise.attribute()) << testing::PrintToString(stream);
    for (size_t k = 0; k <= stream.size(); ++k) {
      Teletype split;
      split.write(data, k);
      split.write(data + k, stream.size() - k);
      EXPECT_EQ(split.attribute(), bytewise.attribute())
          << testing::PrintToString(stream) << " split at " << k;
    }
    Cells cells;
    Teletype reference;
    reference.setSurface(&cells);
    reference.write(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    EXPECT_EQ(whole.attribute(), reference.attribute()) << testing::PrintToString(stream);
  }
}

}  // namespace
}  // namespace vx::test
