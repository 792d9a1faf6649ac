#pragma once
// Keys typed into the graphics window as PC keystroke bytes: an ordinary key its character
// code, an extended key 0 and its scan code.

#include <SDL.h>

#include <cstdint>
#include <string>

namespace vx {

// The bytes of a key press (keycode and modifier state), or an empty string when the key
// brings its character as text input instead, or gives nothing on the PC.
std::string pcKeyBytes(SDL_Keycode key, uint16_t mod);
// Whether the window's next text input repeats the character that a key press already gave
// (Alt with a letter or digit: the keystroke is the scan code, not the letter).
bool keyHidesText(SDL_Keycode key, uint16_t mod);
// The keystroke bytes of text input (UTF-8): ASCII as it is, other characters their code
// page 437 byte; characters the PC cannot show are dropped.
std::string pcTextBytes(const char* utf8);

}  // namespace vx
