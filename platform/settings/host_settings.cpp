#include "platform/settings/host_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/link/linkops_link.h"
#include "platform/system/exit.h"

namespace vx {

namespace {

// The value of a variable; empty when it is unset.
std::string value(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Charset parseCharset(const std::string& v) {
  if (v.empty()) return Charset::kAutomatic;
  if (v == "raw") return Charset::kRaw;
  if (v == "cp437") return Charset::kCp437;
  throw HostError("bad VORLIX_CHARSET value '" + v + "': expected raw or cp437");
}

// A relative name is taken against the directory the server starts in: the Forth system may
// change the current directory before a snapshot is written. The directory must be there
// and writable now, so that a mistake shows at start rather than when graphics first close.
std::optional<std::string> snapshotPath(const std::string& v) {
  if (v.empty()) return std::nullopt;
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(v, error);
  if (error) path = v;
  auto bad = [&](const std::string& why) {
    throw HostError("bad VORLIX_SNAPSHOT value '" + v + "': " + why);
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    bad("it is a directory; name a file such as " + (path / "screen.png").string());
  const std::string dir = path.parent_path().string();
  if (::stat(dir.c_str(), &st) != 0)
    bad(errno == ENOENT ? "the directory " + dir + " does not exist; create it first"
                        : "the directory " + dir + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) bad(dir + " is not a directory");
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    bad("the directory " + dir + " is not writable (" + std::strerror(errno) +
        "); name a file in a directory of your own");
  return path.string();
}

// The trace file must be one that can be made or emptied: a directory, or a directory that
// is not there, is refused at start. "-" is standard error.
std::optional<std::string> tracePath(const std::string& v) {
  if (v.empty()) return std::nullopt;
  if (v == "-") return v;
  auto bad = [&](const std::string& why) {
    throw HostError("bad VORLIX_TRACE value '" + v + "': " + why);
  };
  struct stat st {};
  if (::stat(v.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) bad("it is a directory; name a file such as " + v + "/vorlix.trace");
    return v;
  }
  const std::string dir = std::filesystem::path(v).parent_path().string();
  if (!dir.empty() && ::stat(dir.c_str(), &st) != 0)
    bad(errno == ENOENT ? "the directory " + dir + " does not exist; create it first"
                        : "the directory " + dir + ": " + std::strerror(errno));
  return v;
}

// The program that an exec: command starts, when the command is a plain one: its first word
// after NAME=VALUE assignments and an exec. Empty when the shell's syntax decides (quotes,
// expansions, redirections, compound commands, built-in commands).
std::string plainCommandProgram(const std::string& command) {
  static const std::set<std::string> kShellWords = {
      "!",      ".",     ":",       "[",      "{",       "}",        "alias",    "bg",
      "break",  "case",  "cd",      "chdir",  "command", "continue", "do",       "done",
      "echo",   "elif",  "else",    "esac",   "eval",    "exit",     "export",   "false",
      "fc",     "fg",    "fi",      "for",    "getopts", "hash",     "if",       "in",
      "jobs",   "kill",  "local",   "printf", "pwd",     "read",     "readonly", "return",
      "set",    "shift", "test",    "then",   "times",   "trap",     "true",     "type",
      "ulimit", "umask", "unalias", "unset",  "until",   "wait",     "while"};
  std::istringstream words(command);
  std::string w;
  while (words >> w) {
    if (w.find_first_of("'\"\\$`;&|<>(){}*?[]~#") != std::string::npos) return "";
    if (size_t eq = w.find('='); eq != std::string::npos && eq > 0) continue;  // NAME=VALUE
    if (w == "exec") continue;
    return kShellWords.count(w) ? "" : w;
  }
  return "";
}

bool executableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// An exec: link whose program cannot be started is refused before the shell is asked to.
void checkExecProgram(const std::string& command) {
  const std::string program = plainCommandProgram(command);
  if (program.empty()) return;
  auto bad = [&](const std::string& why) {
    throw HostError("bad VORLIX_LINK value 'exec:" + command + "': " + why);
  };
  if (program.find('/') != std::string::npos) {
    if (!executableFile(program))
      bad(program + (::access(program.c_str(), F_OK) != 0 ? " does not exist"
                                                          : " is not an executable program"));
    return;
  }
  std::string path = value("PATH");
  if (path.empty()) path = "/usr/bin:/bin";
  std::istringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (executableFile((dir.empty() ? "." : dir) + "/" + program)) return;
  bad("there is no program " + program + " on the PATH; give its path");
}

// COLUMNS or LINES: unset or empty for none (0), else a whole number that a screen can have.
int screenDimension(const char* name, const char* what) {
  const std::string v = value(name);
  if (v.empty()) return 0;
  if (v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos || std::stoi(v) < 1)
    throw HostError(std::string("bad ") + name + " value '" + v + "': expected the number of " +
                    what + " of the screen, such as " + (what[0] == 'c' ? "80" : "25"));
  return std::stoi(v);
}

// The drives, each letter once and each root a directory that is there: a mistake shows at
// start, not when the Forth system first reaches for the drive.
DriveRoots drives() {
  const std::string v = value("VORLIX_DRIVES");
  DriveRoots roots = parseDriveRoots(v);
  auto bad = [&](const std::string& why) {
    throw HostError("bad VORLIX_DRIVES value '" + v + "': " + why);
  };
  for (size_t d = 0; d < roots.size(); ++d) {
    if (!roots[d]) continue;
    const std::string& root = *roots[d];
    const std::string drive = std::string("drive ") + static_cast<char>('A' + d);
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0)
      bad(root + " (" + drive + ") " +
          (errno == ENOENT ? std::string("does not exist") : std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) bad(root + " (" + drive + ") is not a directory");
  }
  return roots;
}

std::string interpreter() {
  for (const char* name : {"COMSPEC", "SHELL"})
    if (std::string v = value(name); !v.empty()) return v;
  return "/bin/sh";
}

// VORLIX_HOTKEY: "ctrl-" (or "^") and a letter or one of ] ^ _, in either case; "off" or
// empty for none. Ctrl-C and Ctrl-\ are the terminal's signals, and Ctrl-[ is Esc, which
// begins the terminal's key sequences: none of them can be a prefix. Nor can the keys that
// typing needs, whose control codes a terminal sends for them: a prefix never reaches the
// board, so Ctrl-M would leave no way to end a line.
void hotkeyPrefix(const std::string& v, HostSettings& s) {
  if (v.empty() || v == "off") return;
  std::string lower;
  for (char c : v) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string key;
  if (lower.rfind("ctrl-", 0) == 0)
    key = lower.substr(5);
  else if (lower.rfind("^", 0) == 0)
    key = lower.substr(1);
  const char k = key.size() == 1 ? key[0] : 0;
  const std::string use =
      "use ctrl- and a letter other than c, h, i, j or m, or one of ] ^ _ (such as ctrl-])";
  static const struct {
    char letter;
    const char* why;
  } kKeptKeys[] = {{'c', "the break key"},
                   {'m', "Enter, which typing needs"},
                   {'i', "Tab, which typing needs"},
                   {'j',
                    "line feed (Enter on some terminals, and in piped input), which typing "
                    "needs"},
                   {'h', "Backspace on many terminals, which typing needs"}};
  for (const auto& kept : kKeptKeys)
    if (k == kept.letter)
      throw HostError("bad VORLIX_HOTKEY value '" + v + "': Ctrl-" +
                      static_cast<char>(std::toupper(static_cast<unsigned char>(k))) + " is " +
                      kept.why + "; " + use);
  const bool letter = k >= 'a' && k <= 'z';
  if (!letter && k != ']' && k != '^' && k != '_')
    throw HostError("bad VORLIX_HOTKEY value '" + v + "': " + use);
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(k)));
  s.hotkeyPrefix = upper & 0x1F;
}

}  // namespace

HostSettings readHostSettings() {
  HostSettings s;
  s.console.charset = parseCharset(value("VORLIX_CHARSET"));
  s.console.term = value("TERM");
  s.console.noColor = std::getenv("NO_COLOR") != nullptr;
  s.console.columns = screenDimension("COLUMNS", "columns");
  s.console.lines = screenDimension("LINES", "lines");
  s.link = parseLinkSpec(value("VORLIX_LINK"));
  s.link.linkopsOpenTimeoutMs = parseLinkopsOpenTimeout(value("VORLIX_LINKOPS_OPEN_TIMEOUT"));
  if (s.link.transport->startsProgram) checkExecProgram(s.link.command);
  s.drives = drives();
  s.display = {.x11 = !value("DISPLAY").empty(),
               .wayland = !value("WAYLAND_DISPLAY").empty(),
               .driverChosen = !value("SDL_VIDEODRIVER").empty(),
               .x11Name = value("DISPLAY"),
               .waylandName = value("WAYLAND_DISPLAY"),
               .driverName = value("SDL_VIDEODRIVER")};
  s.video = parseVideoKind(value("VORLIX_VIDEO"), s.display);
  s.screen = parseScreenKind(value("VORLIX_SCREEN"), value("VORLIX_VIDEO"));
  if (s.screen == ScreenKind::kWindow) {
    s.video = VideoKind::kWindow;
    // Keys typed at the terminal reach the Forth system as the window's do: one keyboard,
    // with the terminal in the server's mode and nothing typed left for the shell. Input that
    // is no terminal (a pipe, a file) is left alone: the window is the keyboard then.
    s.console.keyboard = ::isatty(STDIN_FILENO) == 1;
  }
  if (s.screen == ScreenKind::kWeb) {
    s.video = VideoKind::kNone;
    s.web = web::parseAddress(value("VORLIX_WEB"));
    // One keyboard, as with the window: a terminal on standard input types too.
    s.console.keyboard = ::isatty(STDIN_FILENO) == 1;
  }
  s.snapshotPath = snapshotPath(value("VORLIX_SNAPSHOT"));
  s.tracePath = tracePath(value("VORLIX_TRACE"));
  s.interpreter = interpreter();
  hotkeyPrefix(value("VORLIX_HOTKEY"), s);
  s.becomeUser =
      privileges::userToBecome(value("VORLIX_KEEP_ROOT"), value("SUDO_UID"), value("SUDO_GID"));
  return s;
}

}  // namespace vx
