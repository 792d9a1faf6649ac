#include "startup/server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <new>
#include <string_view>

#include "boot/boot.h"
#include "console/key_queue.h"
#include "console/keyboard.h"
#include "console/log_file.h"
#include "console/pc_screen.h"
#include "console/term_services.h"
#include "core/link.h"
#include "core/messages.h"
#include "core/product.h"
#include "core/server_loop.h"
#include "core/terminal_output.h"
#include "graphics/graphics_setup.h"
#include "graphics/pixel_graphics.h"
#include "graphics/text_mode.h"
#include "graphics/user_services.h"
#include "platform/host/append_file.h"
#include "platform/host/linux_files.h"
#include "platform/host/linux_process_runner.h"
#include "platform/host/trace_file.h"
#include "platform/link/link_factory.h"
#include "platform/link/linux_event_wait.h"
#include "platform/system/exit.h"
#include "platform/system/linux_clock.h"
#include "platform/system/privileges.h"
#include "platform/system/signals.h"
#include "platform/system/stop.h"
#include "platform/system/wait.h"
#include "platform/terminal/linux_console.h"
#include "platform/terminal/shown_text.h"
#include "platform/video/graphics_screen.h"
#include "platform/video/png_snapshot.h"
#include "platform/video/video_setting.h"
#include "platform/web/web_screen.h"
#include "services/exe_services.h"
#include "services/file_lookup.h"
#include "startup/quiet_board_hint.h"
#include "startup/request_trace.h"

namespace vx {

namespace {
// Keys taken at most each time a wait looks at the keyboard.
constexpr int kKeysPerWatch = 64;
// How long a board that is re-connected to may stay silent before the user is told.
constexpr std::chrono::seconds kQuietBoardHintAfter{5};
}  // namespace

Server::Server() = default;
Server::~Server() = default;

std::optional<std::string> executableDirectory(const std::string& argv0) {
  char buf[PATH_MAX];
  const char* real = ::realpath("/proc/self/exe", buf);
  if (!real) real = ::realpath(argv0.c_str(), buf);
  if (!real) return std::nullopt;
  std::string path = real;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::optional<std::string> defaultInstallDirectory(const std::string& argv0) {
  std::optional<std::string> dir = executableDirectory(argv0);
  if (!dir) return dir;
  // An installed server: the boot files are where the install put them, beside bin.
  char buf[PATH_MAX];
  const std::string installed = *dir + "/" VORLIX_DEMO_FROM_BIN;
  struct stat st {};
  if (::stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      ::realpath(installed.c_str(), buf))
    return std::string(buf);
  return dir;
}

int Server::run(int argc, char** argv) {
  signals::installTermination();
  try {
    std::vector<std::string> words(argv + 1, argv + argc);
    // The environment's settings are checked before anything is set up. The usage, --help
    // and --version need none of them: a bad one is reported once the server really starts.
    try {
      host_ = readHostSettings();
    } catch (const HostError&) {
      if (!asksForUsage(words)) throw;
    }
    hostConsole_ = std::make_unique<LinuxConsole>(host_.console);
    // With VORLIX_SCREEN=window (or web) the window (or the page) shows the text mode too,
    // for the whole session.
    if (host_.screen != ScreenKind::kTerminal) textMode_ = std::make_unique<TextMode>();
    console_ = std::make_unique<PcScreen>(*hostConsole_, textMode_.get());
    clock_ = std::make_unique<LinuxClock>();
    messages_ = std::make_unique<Messages>(*console_);
    startUp(words, argc > 0 ? argv[0] : "");
    loop_->run();
    cleanUp(false);
    return 0;
  } catch (const ExitRequest& e) {
    cleanUp(e.restoreCursor);
    return e.code & 0xFF;
  } catch (const std::bad_alloc&) {
    // Memory that could not be had (a graphics screen, a buffer) ends the server as an error
    // does, not with an abort.
    return outOfMemory();
  } catch (const HostError& e) {
    if (messages_) {
      try {
        messages_->message(1, shownText(e.what()));
      } catch (const ExitRequest&) {
      }
    } else {
      // A bad setting, or a console that could not be set up: say so on standard error all
      // the same.
      std::string line = std::string("error: ") + shownText(e.what()) + "\n";
      [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    }
    cleanUp(true);
    return 1;
  }
}

int Server::outOfMemory() {
  try {
    if (!messages_) throw std::bad_alloc();
    messages_->message(1, "Out of memory");
  } catch (const ExitRequest&) {
  } catch (const std::bad_alloc&) {
    // Not even the message could be formed: the line is written as it is.
    static const char line[] = "error: Out of memory\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line, sizeof line - 1);
  }
  try {
    cleanUp(true);
  } catch (const std::bad_alloc&) {
  }
  return 1;
}

void Server::startUp(const std::vector<std::string>& words, const std::string& executablePath) {
  // Install directory from the executable's own path (where an install put the boot files
  // beside it, that directory); option d overrides it.
  settings_.installDirectory = defaultInstallDirectory(executablePath);
  OptionParser(settings_, *messages_, *console_).parse(words);
  // Negative sizes, and numbers beyond 32 bits, are taken, as the command line's rules say,
  // but what the Forth system is then told is not what was typed: say so. (Re-connecting,
  // the sizes are ignored with a warning of their own.)
  if (settings_.boot && !settings_.memorySizeCut.empty()) {
    const std::string typed = shownText(settings_.memorySizeCut);
    if (settings_.memorySize < 0)
      messages_->warning("%cm %s is beyond 32 bits: it is read as %ld", '/', typed.c_str(),
                         static_cast<long>(settings_.memorySize));
    else
      messages_->warning(
          "%cm %s is beyond 32 bits: the Forth system is told that its memory ends at $%lX", '/',
          typed.c_str(),
          static_cast<unsigned long>(static_cast<uint32_t>(settings_.memorySize) + 0x80000000u));
  }
  if (settings_.boot && !settings_.growSizeCut.empty()) {
    const std::string typed = shownText(settings_.growSizeCut);
    if (settings_.growSize < 0)
      messages_->warning("%cg %s is beyond 32 bits: it is read as %ld", '/', typed.c_str(),
                         static_cast<long>(settings_.growSize));
    else
      messages_->warning(
          "%cg %s is beyond 32 bits: the Forth system is asked to grow by $%lX bytes", '/',
          typed.c_str(), static_cast<unsigned long>(static_cast<uint32_t>(settings_.growSize)));
  }
  if (settings_.boot && settings_.memorySize < 0)
    messages_->warning(
        "%cm %ld is a negative size: the Forth system is told that its memory ends at $%lX", '/',
        static_cast<long>(settings_.memorySize),
        static_cast<unsigned long>(static_cast<uint32_t>(settings_.memorySize) + 0x80000000u));
  if (settings_.boot && settings_.growSize < 0)
    messages_->warning(
        "%cg %ld is a negative size: the Forth system is asked to grow by $%lX bytes", '/',
        static_cast<long>(settings_.growSize),
        static_cast<unsigned long>(static_cast<uint32_t>(settings_.growSize)));

  files_ = std::make_unique<LinuxFiles>(host_.drives);  // also what the server opens for the board
  lookup_ = std::make_unique<FileLookup>(*files_, settings_.installDirectory);

  graphicsSetUp(*console_, video_);

  // Root only to open the link: the server then becomes the user who ran sudo, with a helper
  // that stays root to open a link driver's device again when the device needs it.
  // A program on the link needs no root at all: it starts as that user.
  std::function<ScopedFd()> reopenDevice;
  if (host_.becomeUser && host_.link.transport->mayReopenDevice)
    reopenDevice = privileges::startOpener(host_.link.path);
  if (host_.becomeUser && host_.link.transport->startsProgram)
    privileges::become(*host_.becomeUser);
  port_ = openLink(host_.link, settings_.dataLinkAddress, settings_.systemServicesAddress,
                   console_.get(), std::move(reopenDevice));
  if (host_.becomeUser && !host_.link.transport->startsProgram)
    privileges::become(*host_.becomeUser);
  link_ = std::make_unique<Link>(*port_, *clock_, *console_);
  wait_ = std::make_unique<LinuxEventWait>(*port_, *console_);
  terminal_ = std::make_unique<TerminalOutput>(*console_, video_);

  // Graphics: the screen that shows them, the snapshots, and the USER services.
  if (host_.screen == ScreenKind::kWeb)
    screen_ = std::make_unique<WebScreen>(*console_, *textMode_, dac_, host_.web);
  else
    screen_ = makeGraphicsScreen(host_.video, host_.display, *console_, textMode_.get(), dac_,
                                 host_.snapshotPath.has_value());
  if (host_.snapshotPath) snapshot_ = std::make_unique<PngSnapshot>(*host_.snapshotPath, *console_);
  graphics_ = std::make_unique<PixelGraphics>(dac_, *console_);
  graphics_->setScreen(screen_.get());
  graphics_->setSnapshot(snapshot_.get());
  console_->setGraphics(graphics_.get());
  setEventPump(screen_->eventPump());  // the window's events come in wherever the server sleeps
  terminal_->setGraphics(graphics_.get());
  user_ = std::make_unique<UserServices>(*link_, *console_, video_, *terminal_, *graphics_, dac_,
                                         settings_.svgaMode);

  // Commands run in the board's current directory, from the first request on (the process's
  // own follows only once the board changes it).
  runner_ = std::make_unique<LinuxProcessRunner>(
      host_.interpreter, [&files = *files_] { return files.openCurrentDirectory(); });
  exe_ = std::make_unique<ExeServices>(*link_, *console_, *messages_, *wait_, *clock_, *files_,
                                       *lookup_, *runner_, video_);

  // Console: log file, key queue, keyboard and hotkeys, TERM services.
  // The log file is the board's: it opens in the board's current directory, under the rules
  // of the drive it is on.
  log_ = std::make_unique<LogFile>(*console_, [&files = *files_](const std::string& name) {
    return openAppendFile(
        [&](int flags, mode_t mode) { return files.openInCurrentDirectory(name, flags, mode); });
  });
  terminal_->setLog(log_.get());
  keys_ = std::make_unique<KeyQueue>(*messages_);
  keyboard_ = std::make_unique<Keyboard>(*console_, *messages_, *keys_, *log_);
  if (host_.hotkeyPrefix >= 0) keyboard_->setPrefix(static_cast<uint8_t>(host_.hotkeyPrefix));
  termServices_ = std::make_unique<TermServices>(*link_, *console_, *wait_, video_, pending_,
                                                 *keys_, *keyboard_, *log_);
  termServices_->setGraphics(graphics_.get());
  termServices_->setDac(&dac_);

  // The server loop, last: it hands each request to the services above. Re-connecting, it
  // tells the user when no board has answered for a while.
  if (!settings_.boot)
    loopWait_ = std::make_unique<QuietBoardHint>(*wait_, *link_, *console_, kQuietBoardHintAfter);
  loop_ = std::make_unique<ServerLoop>(
      *link_, *terminal_, *console_, loopWait_ ? *loopWait_ : *wait_, *messages_,
      ServerLoopHandlers{
          .exe = [&exe = *exe_] { exe.serve(); },
          .term = [&term = *termServices_] { term.serve(); },
          .user = [&user = *user_] { user.serve(); },
          .keyboardPoll = [&keyboard = *keyboard_] { return keyboard.poll(); },
          .keyboardHasRoom = [&keyboard = *keyboard_] { return keyboard.hasRoom(); }});

  // The request trace, when asked for, from the first transfer on.
  if (host_.tracePath) {
    traceFile_ = openTraceFile(*host_.tracePath);
    trace_ = std::make_unique<RequestTrace>(
        [&file = *traceFile_](std::string_view line) { file.write(line.data(), line.size()); });
    link_->setTap(trace_.get());
    files_->notePaths(
        [&trace = *trace_](std::string_view path, bool reached) { trace.hostPath(path, reached); });
  }

  // Reset and boot the board when asked; a timeout in the image transfer leaves the link
  // abort flag set for the server loop to clear.
  if (settings_.reset || settings_.boot) {
    Boot boot(*link_, *console_, *messages_, [this](const std::string& name) {
      return lookup_->findAndOpen(name, kBootFileRow, kSearchBin);
    });
    boot.missingFileHelp =
        "vorlix: the boot files are looked for in the current directory" +
        (settings_.installDirectory ? " and in the install directory " +
                                          shownText(*settings_.installDirectory) + " (and its bin)"
                                    : std::string()) +
        "; give the directory that holds them with /d DIR";
    boot.silentBoardHelp =
        "vorlix: the board did not answer the booter: check that it is powered and its link "
        "connected, and that " +
        (std::string_view(host_.link.transport->prefix) == "b004"
             ? cformat("the link adapter's ports are the ones given (/p %X, /s %X)",
                       settings_.dataLinkAddress, settings_.systemServicesAddress)
             : std::string("VORLIX_LINK names its link")) +
        "; " + (settings_.reset ? "" : "without /r the board is not reset first; ") +
        "a Vorlix system that is running already is re-connected to without /r and /b";
    if (settings_.reset) boot.resetTransputer();
    if (settings_.boot) boot.bootTransputer(settings_.executableFileName);
  }

  // The text cursor takes the shape it had at start.
  console_->setCursorShape(video_.savedCursorStart, video_.savedCursorEnd);

  if (!settings_.boot) {
    if (settings_.memorySize != 0)
      messages_->warning("%cm %ld option is ignored", '/', static_cast<long>(settings_.memorySize));
    if (settings_.growSize != 0)
      messages_->warning("%cg %ld option is ignored", '/', static_cast<long>(settings_.growSize));
    if (settings_.include) messages_->warning("%ci options are ignored", '/');
    std::string banner = cformat("                                    %s\n", kProductName);
    banner += "\n";
    banner += kNoticeLine;
    banner += "Re-connecting...\n";
    console_->write(banner);
    console_->flush();
  }

  pending_.append(startupCommands(settings_));
  console_->beginServing();
  // From now on, while a wait lasts (a stuck screen, file or link), the keys typed meanwhile
  // are taken, so that the hotkeys work; the stop hotkey makes the wait give up and the server
  // end. Keys typed before serving begins (during the boot) are left alone. While the key
  // queue has no room, or the keyboard is being polled already (a hotkey's own text waits),
  // the waits leave the keys unread.
  setConsoleWatch(
      {.show = [&console = *console_] { console.flush(); },
       .mayTake = [&keyboard = *keyboard_] { return !keyboard.polling() && keyboard.hasRoom(); },
       .descriptor = [&console = *console_] { return console.keyDescriptor(); },
       .queued = [&console = *console_] { return console.keysQueued(); },
       .dueMs = [&console = *console_] { return console.keyTimeoutMs(); },
       .take =
           [&keyboard = *keyboard_] {
             try {
               for (int i = 0; i < kKeysPerWatch; ++i)
                 if (!keyboard.poll()) return false;
               return true;
             } catch (const ExitRequest& e) {
               stop::ask(e.code, e.restoreCursor);
               return false;
             }
           },
       .noKeys = [&console = *console_] { console.noKeysSeen(); }});
}

// What must be done before the parts go. The parts themselves go with the server, in the
// reverse order of their building: open files and an open log are written out and closed,
// the link's program is ended, and the terminal is put back as it was found.
void Server::cleanUp(bool restoreCursor) {
  setConsoleWatch({});    // the console and the keyboard are about to go
  setEventPump(nullptr);  // and the screen
  if (!console_) return;
  // Each step on its own: a link that has gone must not keep the snapshot from being written.
  auto attempt = [](auto&& step) {
    try {
      step();
    } catch (...) {
    }
  };
  attempt([&] {
    if (restoreCursor && video_.savedCursorStart != -1 && video_.savedCursorEnd != -1)
      console_->setCursorShape(video_.savedCursorStart, video_.savedCursorEnd);
  });
  attempt([&] {
    if (port_) port_->flush();
  });
  attempt([&] {
    if (graphics_) graphics_->finish();  // the snapshot of a graphics screen still open
  });
}

}  // namespace vx
