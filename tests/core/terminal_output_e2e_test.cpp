// What the Forth system's terminal bytes look like on a terminal and in a pipe.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/protocol.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

std::string after(const std::string& all, const std::string& mark) {
  size_t at = all.find(mark);
  return at == std::string::npos ? "<" + mark + " missing>" : all.substr(at + mark.size());
}

TEST(TerminalOutput, GlyphsBackspaceAndFormFeed) {
  struct Case {
    bool pty;
    const char* charset;  // VORLIX_CHARSET, or null
    std::string shown;
  } cases[] = {
      // A UTF-8 terminal shows code page 437 glyphs; its output processing turns LF into CR LF.
      {true, nullptr, "x\xE2\x96\x91\xC3\xA9\b \b\r\n\033[H\033[2J"},
      {true, "raw", "x\xB0\x82\b \b\r\n\033[H\033[2J"},
      // A pipe gets the bytes unchanged, unless the translation is forced.
      {false, nullptr, "x\xB0\x82\b \b\n\033[H\033[2J"},
      {false, "cp437", "x\xE2\x96\x91\xC3\xA9\b \b\n\033[H\033[2J"},
  };
  for (const Case& c : cases) {
    ServerOptions o{.pty = c.pty};
    if (c.charset) o.env.emplace_back("VORLIX_CHARSET", c.charset);
    ServerProcess s(o);
    ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
    s.send({'x', 0xB0, 0x82, 8, 10, 12});
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);
    std::string shown = after(s.output(), c.pty ? "Re-connecting...\r\n" : "Re-connecting...\n");
    // A terminal also sees the modes being put back at the end.
    EXPECT_EQ(shown.substr(0, c.shown.size()), c.shown) << c.pty << (c.charset ? c.charset : "");
  }
}

// Megabytes of text with requests between the pieces: every byte shows, in order, and the
// replies come in order. When the board waits for each reply, the text it sent before the
// request is on the screen by the time the reply arrives.
TEST(TerminalOutput, LargeOutputInterleavedWithRequestsArrivesInOrder) {
  ServerProcess s({});
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  const size_t start = s.output().size();
  auto piece = [](int k) {
    std::string text;
    for (int line = 0; text.size() < 20000 + static_cast<size_t>(k % 7) * 1000; ++line)
      text += "piece " + std::to_string(k) + " line " + std::to_string(line) + "\n";
    return text + "end of piece " + std::to_string(k) + "\n";
  };
  auto fixedAnswer = [] {
    return std::vector<uint8_t>{service::kEscape, service::kExe, exe::kFixedAnswer};
  };
  std::string expected;
  // Without waiting for the replies: the server finds the requests among the text. The
  // board keeps no more than two pieces ahead of the screen, as the pipes hold no more.
  for (int k = 0; k < 100; ++k) {
    std::string text = piece(k);
    expected += text;
    if (k >= 2) {
      ASSERT_TRUE(s.waitForOutput("end of piece " + std::to_string(k - 2) + "\n"));
    }
    s.send(bytes(text) + fixedAnswer());
  }
  for (int k = 0; k < 100; ++k) ASSERT_EQ(s.receiveWord(), 67) << k;
  // Piece by piece, each reply waited for.
  for (int k = 100; k < 120; ++k) {
    std::string text = piece(k);
    expected += text;
    s.send(bytes(text) + fixedAnswer());
    ASSERT_EQ(s.receiveWord(), 67);
    ASSERT_EQ(s.output().size() - start, expected.size()) << "piece " << k;
  }
  EXPECT_TRUE(s.output().substr(start) == expected);
}

// The flags of a descriptor as /proc tells them for a process.
int descriptorFlags(pid_t pid, int fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string key;
  while (info >> key)
    if (key == "flags:") {
      std::string octal;
      info >> octal;
      return static_cast<int>(std::stol(octal, nullptr, 8));
    }
  return -1;
}

// Standard output and error are shared with others (the shell's terminal, the next program of
// a pipeline): a screen that is slow to take the output is waited for without the server
// making them non-blocking for everyone, and the output still arrives whole and in order.
TEST(TerminalOutput, AScreenThatTakesItsTimeGetsEverythingWhileTheSharedFlagsStay) {
  for (bool pty : {false, true}) {
    SCOPED_TRACE(pty ? "a terminal" : "a pipe");
    ServerProcess s({.pty = pty});
    ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
    std::string text;
    for (int line = 0; text.size() < 150000; ++line) text += "line " + std::to_string(line) + "\n";
    s.holdOutput(true);  // the pipe fills and the server waits for room; the link takes it all
    s.send(bytes(text));
    ASSERT_TRUE(s.waitUntilAsleep("poll"));
    s.holdOutput(false);
    const size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
    ASSERT_TRUE(s.waitForOutput(text.substr(lastLine, text.size() - 1 - lastLine)));
    std::string shown = s.output();
    if (pty) {  // the terminal turns each line end into CR LF
      std::string lf;
      for (char c : shown)
        if (c != '\r') lf.push_back(c);
      shown = lf;
    }
    EXPECT_TRUE(shown.find(text) != std::string::npos);
    for (int fd : {1, 2}) {
      int flags = descriptorFlags(s.pid(), fd);
      ASSERT_GE(flags, 0) << fd;
      EXPECT_EQ(flags & O_NONBLOCK, 0) << fd;
    }
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);
  }
}

// On a terminal, strings that a PC's console never obeyed (titles, clipboard writes, terminal
// queries), sequences that act outside the screen or leave the terminal in a mode, and
// sequences cut short are kept from it; colour, cursor and erase sequences reach it whole.
TEST(TerminalOutput, ControlStringsFromTheBoardNeverReachTheTerminal) {
  struct Case {
    std::string sent, shown;
  } cases[] = {
      {"\033]0;title\007", ""},            // OSC ended by BEL
      {"\033]52;c;ZXZpbA==\033\\", ""},    // OSC ended by ST: a clipboard write
      {"\033Pq#0;2;0;0;0#0~~\033\\", ""},  // DCS
      {"\033_Gf=24,s=1;AAAA\033\\", ""},   // APC
      {"\033^note\033\\", ""},             // PM
      {"\033Xsos\033\\", ""},              // SOS
      {"\033]2;t\030x", "x"},              // CAN cancels the string
      {"\033]0;t\033[1mB", "\033[1mB"},    // an escape ends it and counts
      {"\033[1;31mred\033[0m", "\033[1;31mred\033[0m"},
      {"\033[5;10H\033[2K", "\033[5;10H\033[2K"},
      {"\0337\0338", "\0337\0338"},    // save and restore the cursor
      {"\033\033[m", "\033[m"},        // a lone escape is cut short by the next
      {"\033c", ""},                   // full reset
      {"\033[21t\033[8;50;100t", ""},  // title report, resize
      {"\033[5i", ""},                 // printer on
      {"\033[6n\033[c", ""},           // reports typed back as keys
      {"\033[?1049h\033[?1000h\033[?2004h\033[?1004h\033[?1h\033=", ""},  // modes
      {"\033(0\033)0\016\017", ""},                 // character sets and the shifts between them
      {"\033[2;10r\033[?6h\033[?7l\033[?25l", ""},  // scroll region, origin, wrap, cursor
      {"a\033[12\tb", "a\tb"},                      // a sequence cut short by a control byte
      {"a\033(Bb", "ab"},                           // a character set designation with its final
  };
  std::string sent, shown;
  for (const Case& c : cases) {
    sent += c.sent + "|";
    shown += c.shown + "|";
  }
  ServerProcess s({.pty = true});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.send(bytes(sent));
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_EQ(after(s.output(), "Re-connecting...\r\n").substr(0, shown.size()), shown);
}

// On a terminal each sequence passes only with the parameters a PC console obeyed: the erases
// within the screen pass, the erase of the scrollback does not; a cursor move takes one count,
// a position two numbers, a rendition the ANSI driver's codes; enquiry (which makes a terminal
// type its answerback) is dropped.
TEST(TerminalOutput, SequencesPassOnlyWithTheParametersAPcConsoleObeyed) {
  struct Case {
    std::string sent, shown;
  } cases[] = {
      {"\033[3J", ""},  // the scrollback
      {"\033[J\033[0J\033[1J\033[2J", "\033[J\033[0J\033[1J\033[2J"},
      {"\033[K\033[0K\033[1K\033[2K", "\033[K\033[0K\033[1K\033[2K"},
      {"\033[3K\033[9J\033[0;2J\033[003J", ""},
      {"a\005b", "ab"},  // enquiry
      {"\033[H\033[5H\033[5;10H\033[;10f", "\033[H\033[5H\033[5;10H\033[;10f"},
      {"\033[1;2;3H\033[1;2A\033[2;3C", ""},
      {"\033[3A\033[B\033[12C\033[2D\033[4G\033[3d", "\033[3A\033[B\033[12C\033[2D\033[4G\033[3d"},
      {"\033[0;1;4;5;7;8;30;37;40;47m", "\033[0;1;4;5;7;8;30;37;40;47m"},
      {"\033[38;5;196m\033[4:3m\033[9m\033[1;999999m\033[22m", ""},  // not the driver's
      {"\033[3s\033[1;2u", ""},  // with numbers these set margins
      {"\033[2X\033[@\033[3P\033[L\033[2M", "\033[2X\033[@\033[3P\033[L\033[2M"},
      {"\033[1;2X\033[=1J\033[>2K", ""},
  };
  std::string sent, shown;
  for (const Case& c : cases) {
    sent += c.sent + "|";
    shown += c.shown + "|";
  }
  ServerProcess s({.pty = true});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.send(bytes(sent));
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  EXPECT_EQ(after(s.output(), "Re-connecting...\r\n").substr(0, shown.size()), shown);
}

// No C1 control reaches a terminal in the form it reads them, whatever the character set: in
// a UTF-8 locale the UTF-8 form (C2 80..C2 9F), in another the 8-bit form (80..9F). Both
// forms are sent each time; with the code page translated, both show as glyphs.
TEST(TerminalOutput, NoC1ControlReachesTheTerminalInEitherForm) {
  struct Case {
    const char* locale;
    const char* charset;  // VORLIX_CHARSET, or null
  } cases[] = {
      {"C.UTF-8", nullptr}, {"C.UTF-8", "raw"}, {"C.UTF-8", "cp437"}, {"C", nullptr}, {"C", "raw"}};
  const std::string sent =
      "a\x9b"
      "31mb\xc2\x9b"
      "32mc\x9d"
      "0;t\x9c"
      "d\xc2\x9d"
      "0;t\xc2\x9c"
      "e\x90q\x9c"
      "f\x85g\xc2\x85h|";
  for (const Case& c : cases) {
    ServerOptions o{.env = {{"LANG", c.locale}, {"LC_ALL", c.locale}}, .pty = true};
    if (c.charset) o.env.emplace_back("VORLIX_CHARSET", c.charset);
    ServerProcess s(o);
    ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
    s.send(bytes(sent));
    ASSERT_TRUE(s.waitForOutput("|"));
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);
    const std::string shown = after(s.output(), "Re-connecting...\r\n");
    const bool utf8 = std::string(c.locale) == "C.UTF-8";
    const std::string what = std::string(c.locale) + " " + (c.charset ? c.charset : "");
    for (size_t i = 0; i < shown.size(); ++i) {
      const auto b = static_cast<uint8_t>(shown[i]);
      if (utf8) {
        EXPECT_FALSE(b == 0xC2 && i + 1 < shown.size() &&
                     static_cast<uint8_t>(shown[i + 1]) >= 0x80 &&
                     static_cast<uint8_t>(shown[i + 1]) <= 0x9F)
            << what << " at " << i << ": " << testing::PrintToString(shown);
      } else {
        EXPECT_FALSE(b >= 0x80 && b <= 0x9F)
            << what << " at " << i << ": " << testing::PrintToString(shown);
      }
    }
    for (char letter : std::string("abcdefgh"))
      EXPECT_NE(shown.find(letter), std::string::npos) << what << ": " << letter;
  }
}

// Every byte 0x80..0xFF reaches a UTF-8 terminal as the glyph code page 437 gives it.
TEST(TerminalOutput, EveryHighByteShowsAsItsCodePage437Glyph) {
  const std::string glyphs =  // 0x80..0xFF, sixteen to a line
      "ÇüéâäàåçêëèïîìÄÅ"
      "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
      "áíóúñÑªº¿⌐¬½¼¡«»"
      "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
      "└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
      "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
      "αßΓπΣσµτΦΘΩδ∞φε∩"
      "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
  std::vector<uint8_t> high;
  for (int b = 0x80; b <= 0xFF; ++b) high.push_back(static_cast<uint8_t>(b));
  high.push_back('|');
  ServerProcess s({.pty = true});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.request(service::kTerm, term::kBlockOutput);  // 0xFF is no text byte of the stream
  s.sendWord(static_cast<int32_t>(high.size()));
  s.send(high);
  ASSERT_TRUE(s.waitForOutput("|"));
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  const std::string shown = after(s.output(), "Re-connecting...\r\n");
  EXPECT_EQ(shown.substr(0, shown.find('|') + 1), glyphs + "|");
}

// A terminal in a locale that is not UTF-8 would read the bytes 0x80..0x9F as C1 controls:
// each shows as a stand-in instead, the text after it as text.
TEST(TerminalOutput, HighBytesThatWouldBeC1ControlsShowAsAStandIn) {
  struct Case {
    const char* charset;  // VORLIX_CHARSET, or null
    std::string shown;
  } cases[] = {
      {nullptr, "caf? ?31m \xA0\xE9\xFF|"},
      {"raw", "caf? ?31m \xA0\xE9\xFF|"},
      {"cp437", "café ¢31m áΘ\u00A0|"},
  };
  for (const Case& c : cases) {
    ServerOptions o{.env = {{"LANG", "C"}, {"LC_ALL", "C"}}, .pty = true};
    if (c.charset) o.env.emplace_back("VORLIX_CHARSET", c.charset);
    ServerProcess s(o);
    ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
    const std::string text =
        "caf\x82 \x9b"
        "31m \xA0\xE9\xFF|";
    s.request(service::kTerm, term::kBlockOutput);
    s.sendWord(static_cast<int32_t>(text.size()));
    s.send(bytes(text));
    ASSERT_TRUE(s.waitForOutput("|"));
    s.stopServer(0);
    EXPECT_EQ(s.waitExit(), 0);
    const std::string shown = after(s.output(), "Re-connecting...\r\n");
    EXPECT_EQ(shown.substr(0, shown.find('|') + 1), c.shown) << (c.charset ? c.charset : "");
  }
}

// A control string that the board opens and never ends swallows none of the server's own
// text: the notice of the request after it shows, and so does the message when the link
// closes; the string itself never reaches the terminal.
TEST(TerminalOutput, AStringLeftOpenSwallowsNothingOfTheServersOwn) {
  ServerProcess s({.pty = true});
  ASSERT_TRUE(s.waitForOutput("Re-connecting..."));
  s.send(bytes("\033]0;never closed"));
  s.request(service::kTerm, 27);  // not assigned: a notice
  ASSERT_TRUE(s.waitForOutput("<TERM:27>"));
  s.closeLink();
  EXPECT_EQ(s.waitExit(), 1);
  EXPECT_NE(s.output().find("closed"), std::string::npos) << s.output();
  EXPECT_EQ(s.output().find("never closed"), std::string::npos) << s.output();
}

// Standard output that is not a terminal (a file, a pipe) gets exactly what the board sent:
// binary block output of every byte value, control strings and C1 controls among them.
TEST(TerminalOutput, BinaryBlockOutputReachesAPipeByteForByte) {
  std::string data;
  uint32_t x = 12345;
  while (data.size() < (1u << 20)) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<char>(x >> 23));
  }
  data += "\033]0;open string never closed";
  ServerProcess s({});
  ASSERT_TRUE(s.waitForOutput("Re-connecting...\n"));
  const size_t start = s.output().size();
  for (size_t at = 0; at < data.size(); at += 60000) {
    std::string piece = data.substr(at, 60000);
    s.request(service::kTerm, term::kBlockOutput);
    s.sendWord(static_cast<int32_t>(piece.size()));
    s.send(bytes(piece));
    s.roundTrip();  // reads the screen meanwhile: the pipe holds no more than a piece
  }
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
  ASSERT_GE(s.output().size(), start + data.size());
  EXPECT_TRUE(s.output().compare(start, data.size(), data) == 0);
}

TEST(TerminalOutput, BadCharsetSettingIsAnError) {
  ServerProcess s({.env = {{"VORLIX_CHARSET", "latin1"}}});
  EXPECT_EQ(s.waitExit(), 1);
  EXPECT_NE(s.errors().find("VORLIX_CHARSET"), std::string::npos) << s.errors();
}

}  // namespace
}  // namespace vx::test
