#pragma once
// Commands on a Unix host: the interpreter is COMSPEC when set, else SHELL, else /bin/sh.
// A command is handed to it as the single argument after "-c"; it is never pasted into a
// command line of our own. The child gets the server's standard input, output and error and
// no other descriptor; the server ignores the keyboard's signals until it has ended.

#include <string>
#include <utility>

#include "platform/host/process_runner.h"

namespace vx {

class LinuxProcessRunner : public ProcessRunner {
 public:
  explicit LinuxProcessRunner(std::string interpreter) : interpreter_(std::move(interpreter)) {}

  int runCommand(const std::string& command) override;
  int runShell() override;

 private:
  int run(const char* const* argv);

  std::string interpreter_;
};

}  // namespace vx
