#pragma once
// Signals: the break signal (SIGINT), the terminating signals and fatal signals, with the
// async-signal-safe operations their handlers may use.

#include <sys/types.h>

#include <csignal>

namespace vx::signals {

// Calls handler from the SIGINT handler, which notes the break (stop::noteBreak) itself. The
// handler may use only writeAsync, exitNow and the stop notes.
void installBreak(void (*handler)());
// SIGTERM, SIGHUP and SIGQUIT are noted as a stop of the server (platform/system/stop.h); fatal
// signals put the terminal back before the process dies. Until installBreak, SIGINT ends the
// process as it would by default, after the terminal and the link's program have been seen to.
void installTermination();
// Writes a zero-terminated text to standard output from a signal handler; what a full pipe
// or a stuck terminal does not take at once is dropped, so that the handler never waits.
void writeAsync(const char* text);
// The text (one of static storage) that writeAsync last wrote whole, if none was taken since:
// the console follows its cursor through it.
const char* takeAsyncText();
// Whether the terminal's cursor is left in the middle of a line by what was written to it:
// the console says so after each write, writeAsync after its own (on a pipe or a file too,
// whose last line the restore ends). The terminal restore then
// starts a fresh line, so that the shell's prompt does not land after the last text.
void setOutputMidLine(bool midLine);
bool outputMidLine();
// The process group of the link's program (0: none), which an end at once (exitNow, a fatal
// signal, an early break) sends SIGTERM, so that it does not outlive the server.
void setLinkProgram(pid_t group);
// Ends the process at once: the terminal is put back as found and the link's program is
// told to end; nothing else is cleaned up.
[[noreturn]] void exitNow(int code);
// How to put the terminal back from a signal handler: a function that may call only
// async-signal-safe operations. Set by the console.
void setTerminalRestore(void (*restore)());
// A descriptor that becomes readable when a signal has arrived, so that sleeping waits wake
// up; drainWake() empties it.
int wakeDescriptor();
void drainWake();
// Arms a one-shot timer whose signal (SIGALRM, caught and dropped, with SA_RESTART) comes
// after `ms` milliseconds, in place of any timer armed before: it bounds a blocking call that
// only a signal ends (the link driver's read). Calls that restart after a signal do so; a wait
// in poll() wakes and looks again. False when the timer cannot be armed.
bool interruptAfterMs(int ms);
// Puts the terminal back now (as at exit); safe in a signal handler.
void restoreTerminal();

}  // namespace vx::signals
