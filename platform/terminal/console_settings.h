#pragma once
// What the console takes from the environment; read and checked with the server's other
// settings (platform/settings/host_settings.h).

#include <string>

namespace vx {

// VORLIX_CHARSET: how bytes 0x80..0xFF reach the screen.
enum class Charset {
  kAutomatic,  // unset or empty: code page 437 glyphs on a UTF-8 terminal, else unchanged
  kRaw,        // "raw": always unchanged
  kCp437,      // "cp437": always as code page 437 glyphs in UTF-8
};

// What the console takes from the environment.
struct ConsoleSettings {
  Charset charset = Charset::kAutomatic;
  std::string term;      // TERM: the terminal whose key sequences are decoded
  bool noColor = false;  // NO_COLOR set: the screen is monochrome
  // COLUMNS and LINES (0 when unset): the screen size when standard output is no terminal.
  int columns = 0, lines = 0;
  // Standard input is the keyboard; with VORLIX_SCREEN=window or web only when it is a
  // terminal (the window's or the page's keys come too).
  bool keyboard = true;
};

}  // namespace vx
