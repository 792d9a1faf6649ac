// vorlix-board: a transputer board running Vorlix Forth, simulated. It speaks only the link
// protocol, on standard input and output or on a socket, so the server meets it exactly as it
// would meet a real board.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "boot.h"
#include "channel.h"
#include "forth.h"
#include "image.h"
#include "link.h"
#include "link_services.h"
#include "linkops_adapter.h"
#include "listen.h"
#include "options.h"

using namespace vxboard;

namespace {

int makeBootFiles(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT)
      std::cerr << "vorlix-board: the directory " << dir
                << " does not exist; create it first (mkdir -p " << dir << ")\n";
    else
      std::cerr << "vorlix-board: " << dir << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::cerr << "vorlix-board: " << dir << " is not a directory\n";
    return 1;
  }
  for (const BootFile& f : bootFiles()) {
    std::string path = dir + "/" + f.name;
    errno = 0;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.bytes.data()),
              static_cast<std::streamsize>(f.bytes.size()));
    out.close();
    if (!out) {
      std::cerr << "vorlix-board: cannot write " << path;
      if (errno != 0) std::cerr << ": " << std::strerror(errno);
      std::cerr << "\n";
      return 1;
    }
  }
  return 0;
}

void announce(const std::string& where) {
  std::cerr << "vorlix-board: listening on " << where << std::endl;
}

std::string describeBoot(const BootReport& r, int32_t type) {
  std::string image = r.imageName.empty() ? "an unknown image" : r.imageName;
  return "Vorlix Forth on the board simulator (transputer type " + std::to_string(type) + ", " +
         image + ")";
}

extern "C" void onSilence(int) { LinkopsChannel::goSilent = 1; }
extern "C" void onMessage(int) { LinkopsChannel::sendMessage = 1; }

// Boots (unless the board is already up) and runs Forth until the server goes.
int runBoard(Channel& channel, const Options& options, bool boot) {
  Link link(channel);
  try {
    if (boot) {
      BootReport r = bootFromLink(link, options.transputerType);
      if (options.verbose)
        std::cerr << "vorlix-board: booter of " << r.booter.size() << " bytes, reported type "
                  << options.transputerType << ", image of " << r.imageLength << " bytes\n";
      link.terminal(describeBoot(r, options.transputerType) + "\r\n");
      for (const std::string& p : r.problems()) {
        std::cerr << "vorlix-board: " << p << "\n";
        link.terminal("vorlix-board: " + p + "\r\n");
      }
      // The prompt, as after each line, so that the user sees that Forth waits for one (a
      // board that was up already showed it before).
      link.terminal(" ok\r\n");
    }
    LinkServices services(link);
    Forth forth(services);
    forth.run();
    link.flush();
  } catch (const LinkClosed&) {
    return 0;
  } catch (const ProtocolError& e) {
    std::cerr << "vorlix-board: the link is out of step: " << e.what() << "\n";
    return 3;
  }
  return 0;
}

// The board behind a linkops adapter: a Reset command starts it again, waiting for a boot.
int runBehindAdapter(int fd, const Options& options) {
  struct sigaction sa {};
  sa.sa_handler = onSilence;
  sigaction(SIGUSR1, &sa, nullptr);
  sa.sa_handler = onMessage;
  sigaction(SIGUSR2, &sa, nullptr);
  LinkopsChannel channel(fd, options.adapter);
  std::string error;
  if (!channel.open(error)) {
    std::cerr << "vorlix-board: " << error << "\n";
    // A refused client may still close; a quiet adapter simply waits for it to go.
    char c;
    while (::read(fd, &c, 1) > 0) {
    }
    return 1;
  }
  bool boot = options.boot;
  for (;;) {
    try {
      int code = runBoard(channel, options, boot);
      channel.serveUntilClosed();
      return code;
    } catch (const BoardReset&) {
      boot = true;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = parseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::cerr << "vorlix-board: " << error << "\n\n" << kUsage;
    return 2;
  }
  if (options->help) {
    std::cout << kUsage;
    return 0;
  }
  if (options->version) {
    std::cout << kVersionLine << "\n";
    return 0;
  }
  if (!options->makeBootFiles.empty()) return makeBootFiles(options->makeBootFiles);

  // A server that goes away shows as a failed write; the board then simply ends.
  std::signal(SIGPIPE, SIG_IGN);

  // Standard input and output are the link: on a terminal they are a user who started the
  // board by hand, expecting a prompt.
  if (options->listen.empty() && options->connect.empty() && ::isatty(0) && ::isatty(1)) {
    std::cerr << "vorlix-board: this is a simulated board for vorlix to drive over its link, not "
                 "a program to type at: run VORLIX_LINK=exec:vorlix-board vorlix -r (or see "
                 "vorlix-board --help)\n";
    return 2;
  }

  int readFd = 0, writeFd = 1;
  if (!options->listen.empty()) {
    int fd = acceptOne(options->listen, error, announce);
    if (fd < 0) {
      std::cerr << "vorlix-board: " << error << "\n";
      return 1;
    }
    readFd = writeFd = fd;
  }
  if (!options->connect.empty()) {
    int fd = connectTo(options->connect, error);
    if (fd < 0) {
      std::cerr << "vorlix-board: " << error << "\n";
      return 1;
    }
    readFd = writeFd = fd;
  }

  if (options->listen.rfind("linkops:", 0) == 0) return runBehindAdapter(readFd, *options);
  FdChannel channel(readFd, writeFd);
  return runBoard(channel, *options, options->boot);
}
