#include "platform/host/linux_process_runner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace vx {

int LinuxProcessRunner::runCommand(const std::string& command) {
  const char* argv[] = {interpreter_.c_str(), "-c", command.c_str(), nullptr};
  return run(argv);
}

int LinuxProcessRunner::runShell() {
  const char* argv[] = {interpreter_.c_str(), nullptr};
  return run(argv);
}

int LinuxProcessRunner::run(const char* const* argv) {
  ScopedFd directory = directory_();
  if (!directory.valid()) return -1;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // The child starts with the usual signal dispositions and nothing blocked, and with only
  // the standard descriptors (not the link, the open files or the window's).
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_addfchdir_np(&actions, directory.get());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // Ctrl-C and Ctrl-\ at the terminal go to the command, not to the server, while it runs.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv), environ);
  int result = -1;
  if (rc == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result = 0;
  }

  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return result;
}

}  // namespace vx
