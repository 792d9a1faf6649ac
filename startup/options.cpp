/*
 * Turns the command line into the Settings that the server starts from, prints the usage and help,
 * and turns finished Settings into the Forth text of the start-up commands. OptionParser::parse
 * walks the words from the left and hands each option to option(), which checks it, stores it and
 * says how many words it used up; the rest become cmds. asksForUsage walks the same words by the
 * same rules without acting on them, so the two must be kept in step. Errors and exits go through
 * Messages, and the code after those calls counts on their not returning.
 */
#include "startup/options.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/keyboard.h"
#include "core/messages.h"
#include "core/product.h"
#include "platform/link/link_factory.h"
#include "platform/terminal/console.h"

namespace vx {

// Ends in its own newline, because both the usage and the re-connect banner append their next line
// straight after it.
const char* const kNoticeLine = "Host server for the Vorlix Forth system on Linux\n";

namespace {

// Only the usage is printed with this character; the parser takes - as well.
const char kSwitch = '/';

// A size: '$' and hexadecimal, or decimal, octal (leading 0) or hexadecimal (0x) as C reads
// integers, with an optional k or m suffix. Only a non-zero size with nothing behind it.
// `cut` tells that the number did not fit 32 bits.
bool parseSize(const std::string& text, int32_t& out, bool& cut) {
  const char* s = text.c_str();
  char* end = nullptr;
  // Base 0 lets the prefix choose the base, so 010 is 8 and 0x10 is 16, while $10 is read with
  // base 16 and is 16 too. Empty text converts nothing and gives 0, which the last line of the
  // function refuses.
  long value = (s[0] == '$') ? std::strtol(s + 1, &end, 16) : std::strtol(s, &end, 0);
  // A number beyond 32 bits reads as the largest (or smallest) 32-bit long, as strtol gives
  // it where long has 32 bits.
  cut = value < INT32_MIN || value > INT32_MAX;
  // The clamp comes after the test for `cut`, which would otherwise find nothing. 5000000000 goes
  // on as 2147483647 with `cut` set.
  value = std::clamp<long>(value, INT32_MIN, INT32_MAX);
  uint32_t v = static_cast<uint32_t>(value);
  uint32_t unit = 1;
  if (*end == 'k' || *end == 'K') {
    unit = 0x400;
    ++end;
  } else if (*end == 'm' || *end == 'M') {
    unit = 0x100000;
    ++end;
  }
  // The suffix multiplies in 32 bits, dropping what is beyond them.
  const int64_t product = static_cast<int64_t>(value) * unit;
  // The upper bound is the unsigned one: 2048m is 0x80000000, which fits 32 bits and is not cut,
  // though it comes out negative as an int32_t. 4097m does not fit: it is cut and wraps to
  // 0x100000.
  if (product < INT32_MIN || product > UINT32_MAX) cut = true;
  v *= unit;
  out = static_cast<int32_t>(v);
  // A product that wraps to 0 is refused like a typed 0: 4096m is exactly 2 to the 32nd, so
  // nothing of it is left. Trailing text, as in 64kb, is refused here too.
  return out != 0 && *end == '\0';
}

bool parsePort(const std::string& text, uint16_t& out) {
  const char* s = text.c_str();
  char* end = nullptr;
  // Ports are read as hexadecimal with or without 0x, so 150 means 0x150. Empty text reads as 0,
  // which the range below shuts out; `out` is left as it was on failure.
  long value = std::strtol(s, &end, 16);
  if (*end != '\0' || value < 1 || value > 0xFFFF) return false;
  out = static_cast<uint16_t>(value);
  return true;
}

bool isOptionWord(const std::string& w) { return !w.empty() && (w[0] == '-' || w[0] == '/'); }

// The letter of an option word that is one switch character and one letter, else 0.
char optionLetter(const std::string& w) {
  // Lower-casing makes /R and /r the same option. The cast is needed because tolower is undefined
  // for negative char values. The first character is not looked at, so callers test for - or /
  // themselves.
  return w.size() == 2 ? static_cast<char>(std::tolower(static_cast<unsigned char>(w[1]))) : 0;
}

// The option letters, and those of them that take a value.
constexpr std::string_view kOptionLetters = "?hbridfgmpsv", kValueLetters = "dfgmpsv";

bool takesValue(char c) { return c != 0 && kValueLetters.find(c) != std::string_view::npos; }

// What a word that is too long (or too short) for an option was likely meant to be.
std::string optionWordHelp(const std::string& word) {
  const std::string w = shownText(word);
  const std::string lists = "vorlix --help lists the options";
  if (w.size() > 2 && w[0] == '-' && w[1] == '-')
    return "vorlix: " + w + " is not an option: an option is one letter after / or -, such as " +
           "/r; " + lists;
  // Catches a value glued to its letter: -d/tmp is answered with "as in -d /tmp". Words that begin
  // with -- were dealt with above.
  if (w.size() > 2 && takesValue(optionLetter(w.substr(0, 2))))
    return "vorlix: " + w + ": the value of an option is the next word, as in " + w.substr(0, 2) +
           " " + w.substr(2) + "; " + lists;
  return "vorlix: " + (w.size() < 2 ? "'" + w + "'" : w) +
         ": an option is one letter after / or -, such as /r; " + lists;
}

// A setting's help: `text` after `head`, its words wrapped before column 90, each further line
// indented as far as the head reaches.
std::string wrapHelp(const std::string& head, const std::string& text) {
  constexpr size_t kWidth = 90;
  std::string out = head, line;
  size_t column = head.size();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // Being past the head means that the line already holds a word, so a word wider than the room
    // left gets a line to itself instead of leaving an empty one before it. With the 19-character
    // head of VORLIX_LINK, 71 columns remain for text.
    if (column > head.size() && column + 1 + word.size() > kWidth) {
      out += "\n" + std::string(head.size(), ' ');
      column = head.size();
    } else if (column > head.size()) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    start = end + 1;
  }
  return out + "\n";
}

// The host's settings after the usage, for --help (VORLIX_LINK's from the transports).
const char* const kSettingsHelpStart =
    "\n"
    "Settings (environment variables), with their defaults:\n";
const char* const kSettingsHelp =
    "  VORLIX_LINKOPS_OPEN_TIMEOUT\n"
    "                   the seconds a linkops adapter has to answer the open, 0.1 to 600\n"
    "                   (default 5)\n"
    "  VORLIX_CHARSET   raw or cp437: bytes 0x80..0xFF unchanged, or as code page 437 glyphs\n"
    "                   (default: the glyphs on a UTF-8 terminal, else unchanged)\n"
    "  VORLIX_VIDEO     window or none: graphics in a window, or in memory only (default:\n"
    "                   window when DISPLAY or WAYLAND_DISPLAY is set, else none)\n"
    "  VORLIX_SCREEN    terminal, window or web: the text screen on the terminal (the\n"
    "                   default), or the whole screen, text mode and graphics, in a window\n"
    "                   (graphics are scaled to fit it) or in a browser's page\n"
    "  VORLIX_WEB       HOST:PORT where web serves the page (default 127.0.0.1:8470)\n"
    "  VORLIX_SNAPSHOT  FILE.png: the graphics screen is written there when graphics close\n"
    "                   (default: none)\n"
    "  VORLIX_DRIVES    drive letters, such as A=/mnt/floppy;D=/srv/data (default: C: is /)\n"
    "  VORLIX_TRACE     FILE, or - for standard error: one line per request of the board\n"
    "                   (default: no trace)\n"
    "  VORLIX_HOTKEY    a second key that starts the hotkeys as F10 does, for terminals that\n"
    "                   keep F10: ctrl-] (or ctrl- and another letter, ^ or _); off by default\n"
    "  TERM             the terminal type, whose terminfo entry says what the terminal can do\n"
    "                   (default, and a type without an entry: an ANSI terminal)\n"
    "  NO_COLOR         set: a monochrome screen, no colour escapes (default: unset)\n"
    "  COLUMNS, LINES   the screen size when standard output is not a terminal (default 80\n"
    "                   and 25)\n"
    "  COMSPEC, SHELL   the interpreter for shell commands (default /bin/sh)\n"
    "  VORLIX_KEEP_ROOT 1: stay root; started as root through sudo, the server\n"
    "                   otherwise becomes the user who ran sudo once the link is open\n"
    "                   (default 0)\n"
    "\n";
const char* const kHelpEnd =
    "F10 ? lists the hotkeys. Ctrl-C stops the server, Ctrl-\\ ends it at once. The window's\n"
    "close button ends it as a hang-up does (exit code 129).\n"
    "See vorlix(1).\n";

}  // namespace

// Whether a word is an option that the parser takes without fault, its value aside.
bool soundOption(const std::string& w, bool hasValue) {
  // Words that are not two characters long give 0 here and so are never sound, which is why
  // asksForUsage looks for --help and --version before it calls this.
  const char c = optionLetter(w);
  return c != 0 && kOptionLetters.find(c) != std::string_view::npos && (!takesValue(c) || hasValue);
}

// Server::run asks this when the host settings could not be read, to decide whether that error may
// wait. A value is stepped over with its option, so in "/d --help" the second word is a directory
// name and the answer is false.
bool asksForUsage(const std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size() && isOptionWord(words[i]);
       i += takesValue(optionLetter(words[i])) ? 2 : 1) {
    char c = optionLetter(words[i]);
    if (c == '?' || c == 'h' || words[i] == "--help" || words[i] == "--version") return true;
    // parse would end with an error at this word and never reach a later --help, so the search
    // stops here as well.
    if (!soundOption(words[i], i + 1 < words.size())) return false;
  }
  return false;
}

// The options are taken in order: the first faulty one ends the server, so --help and
// --version (as a Linux user types them) act only when every option before them was sound.
void OptionParser::parse(const std::vector<std::string>& words) {
  // Copied before the loop because /d overwrites the setting, while the help text tells where the
  // boot files are looked for unless /d names another directory.
  const std::optional<std::string> found = settings_.installDirectory;  // before any /d
  size_t i = 0;
  // An empty word has '\0' at index 0, so it ends the options and becomes the first of the cmds.
  while (i < words.size() && (words[i][0] == '-' || words[i][0] == '/')) {
    if (words[i] == "--help") printHelp(found);
    if (words[i] == "--version") {
      std::string line = versionLine() + "\n";
      console_.write(line);
      console_.flush();
      messages_.serverExit(0);
    }
    const std::string* next = i + 1 < words.size() ? &words[i + 1] : nullptr;
    i += static_cast<size_t>(option(words[i], next));
  }
  // Once one word has ended the options, later words may begin with - or /: "/b 1 -2 +" gives the
  // cmds 1, -2 and +.
  settings_.cmds.assign(words.begin() + static_cast<long>(i), words.end());
}

void OptionParser::printHelp(const std::optional<std::string>& installDirectory) {
  printUsage();
  console_.write(kSettingsHelpStart);
  console_.write(wrapHelp("  VORLIX_LINK      ", "the link to the board: " + linkUsages(true)));
  console_.write(kSettingsHelp);
  console_.write(
      "The boot files are looked for in the current directory and in the install\n"
      "directory, " +
      (installDirectory ? shownText(*installDirectory) : std::string("which is not known")) +
      ", unless /d names another.\n");
  console_.write(kHelpEnd);
  console_.flush();
  messages_.serverExit(0);
}

int OptionParser::option(const std::string& w, const std::string* v) {
  if (w.size() != 2)
    messages_.errorWithHelp(optionWordHelp(w), "Options must be a single character");
  char c = static_cast<char>(std::tolower(static_cast<unsigned char>(w[1])));
  // Set only for options that take a value. It names the value in the error message and also
  // decides at the end whether one or two words were consumed, so a new option with a value needs
  // an entry in this switch, in the one below and in kValueLetters.
  const char* kind = nullptr;
  switch (c) {
    case 'd':
      kind = "Directory name";
      break;
    case 'f':
      kind = "File name";
      break;
    case 'g':
    case 'm':
      kind = "Size";
      break;
    case 'p':
    case 's':
      kind = "Port address";
      break;
    case 'v':
      kind = "SVGA mode";
      break;
    default:
      break;
  }
  // The cases below dereference v without a test, so this call must not return when the value is
  // missing.
  if (kind && !v) messages_.error("%s expected after %s", kind, shownText(w).c_str());
  switch (c) {
    case '?':
    case 'h':
      printUsage();
      // There is no break: serverExit has to leave the function, or control would run on into the
      // boot option.
      messages_.serverExit(0);
    case 'b':
      settings_.boot = true;
      break;
    case 'r':
      settings_.reset = true;
      // A reset implies a boot, while /b alone boots without resetting the board first.
      settings_.boot = true;
      break;
    case 'i':
      settings_.include = true;
      break;
    case 'd':
      settings_.installDirectory = *v;
      break;
    case 'f':
      settings_.executableFileName = *v;
      break;
    case 'g':
    case 'm': {
      int32_t size = 0;
      bool cut = false;
      // The word itself is kept when its number was cut, so that the server can quote it in a
      // warning. The last option of a kind wins, and a later one that fits empties the kept word
      // again.
      if (!parseSize(*v, size, cut)) messages_.error("Illegal size: %s", shownText(*v).c_str());
      (c == 'g' ? settings_.growSize : settings_.memorySize) = size;
      (c == 'g' ? settings_.growSizeCut : settings_.memorySizeCut) = cut ? *v : "";
      break;
    }
    case 'p':
    case 's': {
      uint16_t port = 0;
      if (!parsePort(*v, port)) messages_.error("Illegal port address: %s", shownText(*v).c_str());
      // /p moves both addresses, keeping the distance of 0x10 that the defaults have, so the order
      // counts: "/p 200 /s 300" gives 0x200 and 0x300, but "/s 300 /p 200" gives 0x200 and 0x210.
      if (c == 'p') {
        settings_.dataLinkAddress = port;
        settings_.systemServicesAddress = static_cast<uint16_t>(port + 0x10);
      } else {
        settings_.systemServicesAddress = port;
      }
      break;
    }
    case 'v': {
      long mode = std::strtol(v->c_str(), nullptr, 10);
      // Values outside 0..4 end the server, so svgaMode is -1 only when no /v was given.
      if (mode < 0 || mode > 4) messages_.error("Illegal SVGA mode: %s", shownText(*v).c_str());
      settings_.svgaMode = static_cast<int>(mode);
      break;
    }
    default:
      messages_.errorWithHelp(
          "vorlix: " + shownText(w) + ": no such option; vorlix --help lists the options",
          "Unknown command line option: %s", shownText(w).c_str());
  }
  return kind ? 2 : 1;
}

// Prints without ending the server, since printHelp goes on writing after it; the /? and /h cases
// call serverExit themselves.
void OptionParser::printUsage() {
  const char s = kSwitch;
  const char* name = "vorlix";
  std::string u;
  u += cformat("                                    %s\n", kProductName);
  u += "\n";
  u += kNoticeLine;
  u += "\n";
  u += "\n";
  u += cformat("Usage: %s [%c?] [%ch]\n", name, s, s);
  u += cformat("     %c?       Print this help\n", s);
  u += cformat("     %ch       Print this help\n", s);
  u += cformat("or: %s ", name);
  // Each format takes exactly one character, the switch, so an entry added here must hold a single
  // %c.
  for (const char* f : {"[%cb] ", "[%cd dir] ", "[%cf file] ", "[%cg size] ", "[%ci] ",
                        "[%cm size] ", "[%cp port] ", "[%cr] ", "[%cs port] ", "[%cv mode] "})
    u += cformat(f, s);
  u += "[cmds...]\n";
  u += cformat("     No %cr and no %cb means reconnect to %s\n", s, s, kProductName);
  u += cformat("     %cb       boot %s\n", s, kProductName);
  u += cformat("     %cd dir   Use dir as the install directory\n", s);
  u += cformat("     %cf file  Use file as the %s binary\n", s, kProductName);
  u += cformat("     %cg size  Expand the dictionary space of %s by <size> bytes\n", s,
               kProductName);
  u += cformat("     %ci       Perform 'INCLUDE VORLIX.PRF' after starting %s\n", s, kProductName);
  u += cformat("     %cm size  Specify the memory of the transputer to be <size> bytes\n", s);
  u += cformat("     %cp port  Choose data link and system services addresses\n", s);
  u += cformat("     %cr       Reset and boot %s\n", s, kProductName);
  u += cformat("     %cs port  Choose system services address\n", s);
  u += cformat("     %cv mode  Set SVGA mode (0..4)\n", s);
  u += cformat("     cmds     %s commands\n", kProductName);
  console_.write(u);
  console_.flush();
}

std::string startupCommands(const Settings& settings) {
  std::string text;
  // Sizes and the include apply only to a system being booted. When re-connecting, the server
  // warns that they are ignored, and only the cmds are sent.
  if (settings.boot) {
    // The size becomes an end address by adding it to 0x80000000 in unsigned 32-bit arithmetic: /m
    // 4m gives "$80400000 TP0 ! INIT-MEM". The cast to uint32_t also keeps a negative size from
    // being sign-extended to 64 bits.
    if (settings.memorySize != 0)
      text += cformat(
          "$%lX TP0 ! INIT-MEM\r",
          static_cast<unsigned long>(static_cast<uint32_t>(settings.memorySize) + 0x80000000u));
    if (settings.growSize != 0)
      text += cformat("$%lX GROW\r\r",
                      static_cast<unsigned long>(static_cast<uint32_t>(settings.growSize)));
    if (settings.include) text += "INCLUDE VORLIX.PRF\r";
  }
  // The words are joined into one line with a single carriage return at its end, so 1, 2 and +
  // become "1 2 +\r". Without cmds nothing is added, not even an empty line.
  for (size_t i = 0; i < settings.cmds.size(); ++i) {
    text += settings.cmds[i];
    text += (i + 1 < settings.cmds.size()) ? " " : "\r";
  }
  return text;
}

}  // namespace vx
