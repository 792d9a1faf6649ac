#pragma once
// Commands on a Unix host: the interpreter is COMSPEC when set, else SHELL, else /bin/sh.
// A command is handed to it as the single argument after "-c"; it is never pasted into a
// command line of our own. The child gets the server's standard input, output and error and
// no other descriptor; the server ignores the keyboard's signals until it has ended. It runs in
// the board's current directory, whatever the server's own working directory is.

#include <functional>
#include <string>
#include <utility>

#include "platform/host/process_runner.h"
#include "platform/system/owned_handle.h"

namespace vx {

class LinuxProcessRunner : public ProcessRunner {
 public:
  // `directory` gives the directory that each command starts in (a descriptor, which may be
  // a bare location); a command for which it gives none is not run.
  LinuxProcessRunner(std::string interpreter, std::function<ScopedFd()> directory)
      : interpreter_(std::move(interpreter)), directory_(std::move(directory)) {}

  int runCommand(const std::string& command) override;
  int runShell() override;

 private:
  int run(const char* const* argv);

  std::string interpreter_;
  std::function<ScopedFd()> directory_;
};

}  // namespace vx
