#pragma once
// Whether the server is to stop, and why: the one place that the server loop and every wait
// ask. A break (SIGINT) lets the request in hand run to its end and ends the loop at the head
// of its next pass; a terminating signal (SIGTERM, SIGHUP, SIGQUIT) and a stop that a hotkey
// asked for inside a wait end the server as soon as it can unwind.

namespace vx::stop {

// Async-signal-safe: called from the signal handlers.
void noteBreak();
void noteSignal(int sig);
// A stop of the server that a hotkey asked for where the server cannot unwind (inside a
// wait): the exit code and whether the saved cursor shape is put back. The first one counts.
void ask(int code, bool restoreCursor);

// Whether a break has come.
bool breakRequested();
// Whether the server is to stop now, as soon as it can unwind: a terminating signal, or a
// stop asked for.
bool exitRequested();
// Either of the two: a wait without an end of its own gives up.
inline bool requested() { return breakRequested() || exitRequested(); }
// Throws the ExitRequest of a terminating signal (exit code 128 + the signal) or of a stop
// asked for; called where the server may unwind.
void check();

// Forgets every cause (for tests that run the loop more than once).
void clear();

}  // namespace vx::stop
