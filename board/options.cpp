#include "options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace vxboard {

const char* const kUsage =
    "Usage: vorlix-board [options]\n"
    "Plays a transputer board running Vorlix Forth on the other end of the server's link.\n"
    "\n"
    "  --type N           transputer type the booter reports (default 0: image vx4fde__.x;\n"
    "                     10 picks vx8fd___.x, -5 picks vx2_____.x)\n"
    "  --no-boot          run at once, as a board that is already up (for a server started\n"
    "                     without /b or /r)\n"
    "  --listen ADDRESS   serve one connection on tcp:HOST:PORT or unix:PATH instead of\n"
    "                     standard input and output; linkops:HOST:PORT serves it as an\n"
    "                     Ethernet link adapter that speaks linkops (the server's reset\n"
    "                     then starts the board again)\n"
    "  --connect ADDRESS  connect to a server that waits for its board on tcp:HOST:PORT or\n"
    "                     unix:PATH (VORLIX_LINK=tcp-listen: or unix-listen:), or open the\n"
    "                     device of a serial link, such as the pseudo-terminal of\n"
    "                     VORLIX_LINK=pty\n"
    "With linkops:\n"
    "  --resource NAME    open only this resource name (default: any)\n"
    "  --quiet-reject     answer a bad open with silence instead of a refusal\n"
    "  --timeout-status-zero\n"
    "                     a read that times out answers status 0, not 13\n"
    "  --write-limit N    a write takes at most N bytes and times out on the rest\n"
    "  --delay MS         add MS milliseconds of network delay each way\n"
    "  --message TEXT     the Message event that SIGUSR2 sends (SIGUSR1 makes the\n"
    "                     adapter stop answering)\n"
    "  --fatal-message TEXT\n"
    "                     the same as a fatal Message\n"
    "  --verbose          report the boot on standard error\n"
    "  --make-boot-files DIR\n"
    "                     write vxboot.x and the three images into DIR, then exit\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "\n"
    "With VORLIX_LINK=exec:vorlix-board the server starts it, and restarts it on a reset.\n";

// VORLIX_VERSION has to be a string literal, since it is joined to the text before it at compile
// time.
const char* const kVersionLine =
    "vorlix-board, the Vorlix board simulator, version " VORLIX_VERSION;

namespace {
// Base 0 lets the text choose its base: 0x10 is 16 and 010 is 8. Empty text is refused first
// because strtol would return 0 with end at the terminator, which looks like success; 12ab fails
// on *end. On failure value is left alone.
bool parseInt(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
  // A long may be wider than 32 bits, so the range is checked before the cast.
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}
}  // namespace

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--type") {
      if (!value(v)) return std::nullopt;
      if (!parseInt(v, o.transputerType)) {
        error = "--type needs a number, not '" + v + "'";
        return std::nullopt;
      }
    } else if (a == "--no-boot") {
      o.boot = false;
    } else if (a == "--listen") {
      if (!value(o.listen)) return std::nullopt;
      if (o.listen.rfind("tcp:", 0) != 0 && o.listen.rfind("unix:", 0) != 0 &&
          o.listen.rfind("linkops:", 0) != 0) {
        error =
            "--listen needs tcp:HOST:PORT, linkops:HOST:PORT or unix:PATH, not '" + o.listen + "'";
        return std::nullopt;
      }
    } else if (a == "--connect") {
      if (!value(o.connect)) return std::nullopt;
      if (o.connect.rfind("tcp:", 0) != 0 && o.connect.rfind("unix:", 0) != 0 &&
          o.connect.rfind("/", 0) != 0) {
        error =
            "--connect needs tcp:HOST:PORT, unix:PATH or a device path, not '" + o.connect + "'";
        return std::nullopt;
      }
    } else if (a == "--resource") {
      if (!value(o.adapter.resource)) return std::nullopt;
    } else if (a == "--quiet-reject") {
      o.adapter.quietReject = true;
    } else if (a == "--timeout-status-zero") {
      o.adapter.timeoutStatusZero = true;
    } else if (a == "--write-limit" || a == "--delay") {
      int32_t n = 0;
      if (!value(v)) return std::nullopt;
      if (!parseInt(v, n) || n < 0 || n > 60000) {
        error = a + " needs a number from 0 to 60000, not '" + v + "'";
        return std::nullopt;
      }
      if (a == "--delay")
        o.adapter.delayMs = n;
      else
        o.adapter.writeLimit = static_cast<size_t>(n);
    } else if (a == "--message" || a == "--fatal-message") {
      if (!value(o.adapter.message)) return std::nullopt;
      o.adapter.messageFatal = a == "--fatal-message";
    } else if (a == "--make-boot-files") {
      if (!value(o.makeBootFiles)) return std::nullopt;
    } else if (a == "--verbose") {
      o.verbose = o.adapter.verbose = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else {
      error = "unknown option '" + a + "'";
      return std::nullopt;
    }
  }
  if (!o.connect.empty() && !o.listen.empty()) {
    error = "--connect and --listen cannot go together";
    return std::nullopt;
  }
  return o;
}

}  // namespace vxboard
