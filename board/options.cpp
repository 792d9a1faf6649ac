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
    "                     standard input and output\n"
    "  --verbose          report the boot on standard error\n"
    "  --make-boot-files DIR\n"
    "                     write vxboot.x and the three images into DIR, then exit\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "\n"
    "With VORLIX_LINK=exec:vorlix-board the server starts it, and restarts it on a reset.\n";

const char* const kVersionLine =
    "vorlix-board, the Vorlix board simulator, version " VORLIX_VERSION;

namespace {
bool parseInt(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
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
      if (o.listen.rfind("tcp:", 0) != 0 && o.listen.rfind("unix:", 0) != 0) {
        error = "--listen needs tcp:HOST:PORT or unix:PATH, not '" + o.listen + "'";
        return std::nullopt;
      }
    } else if (a == "--make-boot-files") {
      if (!value(o.makeBootFiles)) return std::nullopt;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else {
      error = "unknown option '" + a + "'";
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace vxboard
