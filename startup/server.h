#pragma once
// The whole server: the host layer and every subsystem, wired together once at start-up.

#include <memory>
#include <string>
#include <vector>

#include "console/pending_input.h"
#include "core/video_state.h"
#include "platform/settings/host_settings.h"
#include "platform/video/dac.h"
#include "startup/options.h"

namespace vx {

class Console;
class PcScreen;
class TextMode;
class Clock;
class LinkPort;
class EventWait;
class Link;
class TerminalOutput;
class ServerLoop;
class Messages;
class LogFile;
class KeyQueue;
class Keyboard;
class TermServices;
class PixelGraphics;
class GraphicsScreen;
class SnapshotWriter;
class UserServices;
class HostFiles;
class FileLookup;
class ProcessRunner;
class ExeServices;
class AppendFile;
class RequestTrace;

class Server {
 public:
  Server();
  ~Server();

  // Runs the server from its command line; returns the exit code.
  int run(int argc, char** argv);

 private:
  void startUp(const std::vector<std::string>& words, const std::string& executablePath);
  // The last acts before the parts go (which they do with the server, in reverse order).
  void cleanUp(bool restoreCursor);
  // The error message for memory that could not be had, and the end: exit code 1.
  int outOfMemory();

  // The state the parts share: it outlives every one of them.
  Settings settings_;  // from the command line
  HostSettings host_;  // from the environment
  VideoState video_;
  Dac dac_;
  PendingInput pending_;

  // The parts, each after the parts it is built from, so that it goes before them: in the
  // order they are built, but for the request trace, which comes before the link that tells
  // it, and the quiet board hint's wait, beside the wait it wraps.
  // The host's console, and the PC's one screen in front of it that every part writes to.
  std::unique_ptr<Console> hostConsole_;
  std::unique_ptr<TextMode> textMode_;  // the window's text mode, with VORLIX_SCREEN=window
  std::unique_ptr<PcScreen> console_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Messages> messages_;
  std::unique_ptr<LinuxFiles> files_;
  std::unique_ptr<FileLookup> lookup_;
  std::unique_ptr<AppendFile> traceFile_;  // VORLIX_TRACE
  std::unique_ptr<RequestTrace> trace_;
  std::unique_ptr<LinkPort> port_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<EventWait> wait_;
  std::unique_ptr<EventWait> loopWait_;  // the server loop's: with the hint of a quiet board
  std::unique_ptr<TerminalOutput> terminal_;
  std::unique_ptr<GraphicsScreen> screen_;
  std::unique_ptr<SnapshotWriter> snapshot_;
  std::unique_ptr<PixelGraphics> graphics_;
  std::unique_ptr<UserServices> user_;
  std::unique_ptr<ProcessRunner> runner_;
  std::unique_ptr<ExeServices> exe_;
  std::unique_ptr<LogFile> log_;
  std::unique_ptr<KeyQueue> keys_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<TermServices> termServices_;
  std::unique_ptr<ServerLoop> loop_;
};

// The directory that holds the running executable (its real path), or none.
std::optional<std::string> executableDirectory(const std::string& argv0);
// The install directory when option d gives none: the directory where the install put the boot
// files beside the executable's (share/vorlix/demo beside bin) when there is one, else the
// executable's directory.
std::optional<std::string> defaultInstallDirectory(const std::string& argv0);

}  // namespace vx
