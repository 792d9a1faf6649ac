#pragma once
// The command runner: starts the command interpreter with one command, or alone as an
// interactive shell, and waits until it has ended.

#include <string>

namespace vx {

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // 0 when the interpreter was started and has ended (whatever the command's own exit
  // status), -1 when it could not be started.
  virtual int runCommand(const std::string& command) = 0;
  virtual int runShell() = 0;
};

}  // namespace vx
