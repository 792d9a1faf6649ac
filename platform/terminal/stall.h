#pragma once
// Waits that have no end of their own (the screen, a FIFO or a device that stops taking or
// giving bytes, a link whose peer stops reading) keep the server listening meanwhile: they
// sleep in poll() woken by signals, take the keys typed meanwhile (so that the stop hotkey
// works) and give up once the server is to stop.

#include <functional>

namespace vx::stall {

// Takes the keys typed while a wait lasts (the keyboard poll with its hotkeys), set by the
// server once it has a keyboard and removed (nullptr) before its parts go. A stop asked for
// from there is handed over with askStop instead of being thrown.
void setKeyWatch(std::function<void()> watch);
// Runs the key watch, unless it is running already (a hotkey's own text may wait too).
void watchKeys();

// A stop of the server that a hotkey asked for while a wait lasted: the exit code and whether
// the saved cursor shape is put back.
void askStop(int code, bool restoreCursor);
bool stopAsked();
// Throws the ExitRequest of a stop asked for; called where the server may unwind.
void checkStop();

// Whether a wait without an end of its own must give up: a terminating signal, the break or
// a stop asked for has come.
bool stopping();

enum class Wake { ready, timedOut, stopping };
// Sleeps until `fd` is ready for `events` (POLLIN, POLLOUT), `ms` milliseconds have passed
// (-1: no limit) or the server is to stop; the key watch runs at least every 100 ms meanwhile.
Wake waitReady(int fd, short events, int ms);

// Writes all of `n` bytes to a descriptor that may be a pipe, a terminal or a socket nobody
// reads, with writes that never block: as much as the descriptor takes at a time, sleeping in
// waitReady while it takes nothing. Standard output and error keep their flags (the shell
// shares them): a pipe or terminal is written through a non-blocking description of its own,
// a socket with a non-blocking send; where neither works, in pieces of a pipe's atomic size
// once poll says there is room. Returns how many went: fewer when the descriptor failed or the
// server is to stop.
size_t writeAll(int fd, const char* data, size_t n);

}  // namespace vx::stall
