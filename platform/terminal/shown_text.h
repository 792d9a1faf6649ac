#pragma once
// Text that came from outside the server (the board's file names and strings, commands, names
// from the file system, the command line and the environment) as the server's own messages
// show it: seen, never obeyed. Every control byte (C0 and DEL), every C1 control in either of
// its forms and every byte that is not part of valid UTF-8 becomes a visible escape \xHH, so
// that a name cannot move the cursor, retitle the window, switch the terminal's modes or write
// the clipboard where the server's message shows it, on a terminal or in a file.

#include <string>
#include <string_view>

namespace vx {

// Whether the locale's character set is UTF-8 (LC_CTYPE from the environment).
bool utf8Locale();

// `outside` with its control bytes escaped. With `utf8` the text is read as UTF-8: a valid
// sequence passes unless it encodes a C1 control (U+0080..U+009F); without, every byte from
// 0x80 is escaped (a terminal of an 8-bit character set reads 0x80..0x9F as C1 controls, and
// which of the others are letters is not known).
std::string shownText(std::string_view outside, bool utf8);
// The same for the locale the server runs in.
std::string shownText(std::string_view outside);

}  // namespace vx
