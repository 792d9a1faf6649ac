#pragma once
// Keys typed in the web screen's page as PC keystroke bytes. The page sends each key press
// as its modifiers and the browser's name of the key (KeyboardEvent.key): a character such
// as "a" or "é", or a name such as "Enter", "ArrowUp" or "F10".

#include <string>
#include <string_view>

namespace vx::web {

enum KeyModifiers : unsigned { kShift = 1, kCtrl = 2, kAlt = 4 };

// The bytes of a key press: an ordinary key its character code (code page 437 above ASCII),
// an extended key 0 and its scan code; empty when the PC has no such key (a modifier alone,
// a character code page 437 lacks).
std::string keyBytes(std::string_view key, unsigned modifiers);

// Whether the key press is the break (Ctrl+C, Ctrl+Pause), as at the terminal.
bool isBreak(std::string_view key, unsigned modifiers);

// A key message of the page: "modifiers key", the modifiers in decimal. False when it is
// not one.
bool parseKeyMessage(std::string_view message, unsigned& modifiers, std::string_view& key);

}  // namespace vx::web
