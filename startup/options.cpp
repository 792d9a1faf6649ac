#include "startup/options.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/keyboard.h"
#include "core/messages.h"
#include "core/product.h"
#include "platform/terminal/console.h"

namespace vx {

const char* const kNoticeLine = "Host server for the Vorlix Forth system on Linux\n";

namespace {

const char kSwitch = '/';

// A size: '$' and hexadecimal, or decimal, octal (leading 0) or hexadecimal (0x) as C reads
// integers, with an optional k or m suffix. Only a non-zero size with nothing behind it.
bool parseSize(const std::string& text, int32_t& out) {
  const char* s = text.c_str();
  char* end = nullptr;
  long value = (s[0] == '$') ? std::strtol(s + 1, &end, 16) : std::strtol(s, &end, 0);
  // A number beyond 32 bits reads as the largest (or smallest) 32-bit long, as strtol gives
  // it where long has 32 bits.
  value = std::clamp<long>(value, INT32_MIN, INT32_MAX);
  uint32_t v = static_cast<uint32_t>(value);
  if (*end == 'k' || *end == 'K') {
    v *= 0x400;
    ++end;
  } else if (*end == 'm' || *end == 'M') {
    v *= 0x100000;
    ++end;
  }
  out = static_cast<int32_t>(v);
  return out != 0 && *end == '\0';
}

bool parsePort(const std::string& text, uint16_t& out) {
  const char* s = text.c_str();
  char* end = nullptr;
  long value = std::strtol(s, &end, 16);
  if (*end != '\0' || value < 1 || value > 0xFFFF) return false;
  out = static_cast<uint16_t>(value);
  return true;
}

bool isOptionWord(const std::string& w) { return !w.empty() && (w[0] == '-' || w[0] == '/'); }

// The letter of an option word that is one switch character and one letter, else 0.
char optionLetter(const std::string& w) {
  return w.size() == 2 ? static_cast<char>(std::tolower(static_cast<unsigned char>(w[1]))) : 0;
}

bool takesValue(char c) {
  return c != 0 && std::string_view("dfgmpsv").find(c) != std::string_view::npos;
}

// What a word that is too long (or too short) for an option was likely meant to be.
std::string optionWordHelp(const std::string& w) {
  const std::string lists = "vorlix --help lists the options";
  if (w.size() > 2 && w[0] == '-' && w[1] == '-')
    return "vorlix: " + w + " is not an option: an option is one letter after / or -, such as " +
           "/r; " + lists;
  if (w.size() > 2 && takesValue(optionLetter(w.substr(0, 2))))
    return "vorlix: " + w + ": the value of an option is the next word, as in " + w.substr(0, 2) +
           " " + w.substr(2) + "; " + lists;
  return "vorlix: " + (w.size() < 2 ? "'" + w + "'" : w) +
         ": an option is one letter after / or -, such as /r; " + lists;
}

// The host's settings after the usage, for --help.
const char* const kSettingsHelp =
    "\n"
    "Settings (environment variables):\n"
    "  VORLIX_LINK      the link to the board: b004 (default: the ISA link adapter at /p and\n"
    "                   /s), tcp:HOST:PORT, unix:PATH, fd:N or fd:R,W, exec:COMMAND,\n"
    "                   fifo:IN,OUT, linkops:HOST[:PORT][/RESOURCE] (an Ethernet link\n"
    "                   adapter), or a device such as /dev/link0 or /dev/ttyUSB0\n"
    "  VORLIX_CHARSET   raw or cp437: bytes 0x80..0xFF unchanged, or as code page 437 glyphs\n"
    "  VORLIX_VIDEO     window or none: graphics in a window, or in memory only\n"
    "  VORLIX_SCREEN    terminal, window or web: the text screen on the terminal (the\n"
    "                   default), or the whole screen, text mode and graphics, in a window\n"
    "                   (graphics are scaled to fit it) or in a browser's page\n"
    "  VORLIX_WEB       HOST:PORT where web serves the page (default 127.0.0.1:8470)\n"
    "  VORLIX_SNAPSHOT  FILE.png: the graphics screen is written there when graphics close\n"
    "  VORLIX_DRIVES    drive letters, such as A=/mnt/floppy;D=/srv/data (C: is /)\n"
    "  VORLIX_TRACE     FILE, or - for standard error: one line per request of the board\n"
    "  VORLIX_HOTKEY    a second key that starts the hotkeys as F10 does, for terminals that\n"
    "                   keep F10: ctrl-] (or ctrl- and another letter, ^ or _); off by default\n"
    "  NO_COLOR         set: a monochrome screen, no colour escapes\n"
    "  COLUMNS, LINES   the screen size when standard output is not a terminal\n"
    "  COMSPEC, SHELL   the interpreter for shell commands (default /bin/sh)\n"
    "  VORLIX_KEEP_ROOT 1: stay root; started as root through sudo, the server\n"
    "                   otherwise becomes the user who ran sudo once the link is open\n"
    "\n";
const char* const kHelpEnd =
    "F10 ? lists the hotkeys. Ctrl-C stops the server, Ctrl-\\ ends it at once. The window's\n"
    "close button ends it as a hang-up does (exit code 129).\n"
    "See vorlix(1).\n";

}  // namespace

bool asksForUsage(const std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size() && isOptionWord(words[i]);
       i += takesValue(optionLetter(words[i])) ? 2 : 1) {
    char c = optionLetter(words[i]);
    if (c == '?' || c == 'h' || words[i] == "--help" || words[i] == "--version") return true;
  }
  return false;
}

void OptionParser::parse(const std::vector<std::string>& words) {
  // --help and --version, as a Linux user types them first, are taken before the options
  // are read by their own rules; ? and h, and option values, are left to those rules.
  for (size_t i = 0; i < words.size() && isOptionWord(words[i]);
       i += takesValue(optionLetter(words[i])) ? 2 : 1) {
    char c = optionLetter(words[i]);
    if (c == '?' || c == 'h') break;
    if (words[i] == "--help") {
      printUsage();
      console_.write(kSettingsHelp);
      console_.write(
          "The boot files are looked for in the current directory and in the install\n"
          "directory, " +
          (settings_.installDirectory ? *settings_.installDirectory
                                      : std::string("which is not known")) +
          ", unless /d names another.\n");
      console_.write(kHelpEnd);
      console_.flush();
      messages_.serverExit(0);
    }
    if (words[i] == "--version") {
      std::string line = versionLine() + "\n";
      console_.write(line);
      console_.flush();
      messages_.serverExit(0);
    }
  }
  size_t i = 0;
  while (i < words.size() && (words[i][0] == '-' || words[i][0] == '/')) {
    const std::string* next = i + 1 < words.size() ? &words[i + 1] : nullptr;
    i += static_cast<size_t>(option(words[i], next));
  }
  settings_.cmds.assign(words.begin() + static_cast<long>(i), words.end());
}

int OptionParser::option(const std::string& w, const std::string* v) {
  if (w.size() != 2)
    messages_.errorWithHelp(optionWordHelp(w), "Options must be a single character");
  char c = static_cast<char>(std::tolower(static_cast<unsigned char>(w[1])));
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
  if (kind && !v) messages_.error("%s expected after %s", kind, w.c_str());
  switch (c) {
    case '?':
    case 'h':
      printUsage();
      messages_.serverExit(0);
    case 'b':
      settings_.boot = true;
      break;
    case 'r':
      settings_.reset = true;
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
      if (!parseSize(*v, size)) messages_.error("Illegal size: %s", v->c_str());
      (c == 'g' ? settings_.growSize : settings_.memorySize) = size;
      break;
    }
    case 'p':
    case 's': {
      uint16_t port = 0;
      if (!parsePort(*v, port)) messages_.error("Illegal port address: %s", v->c_str());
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
      if (mode < 0 || mode > 4) messages_.error("Illegal SVGA mode: %s", v->c_str());
      settings_.svgaMode = static_cast<int>(mode);
      break;
    }
    default:
      messages_.error("Unknown command line option: %s", w.c_str());
  }
  return kind ? 2 : 1;
}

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
  if (settings.boot) {
    if (settings.memorySize != 0)
      text += cformat(
          "$%lX TP0 ! INIT-MEM\r",
          static_cast<unsigned long>(static_cast<uint32_t>(settings.memorySize) + 0x80000000u));
    if (settings.growSize != 0)
      text += cformat("$%lX GROW\r\r",
                      static_cast<unsigned long>(static_cast<uint32_t>(settings.growSize)));
    if (settings.include) text += "INCLUDE VORLIX.PRF\r";
  }
  for (size_t i = 0; i < settings.cmds.size(); ++i) {
    text += settings.cmds[i];
    text += (i + 1 < settings.cmds.size()) ? " " : "\r";
  }
  return text;
}

}  // namespace vx
