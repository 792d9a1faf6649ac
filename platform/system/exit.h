#pragma once
// Ways of ending the server that travel up the stack to the entry point, which does the
// clean-up that the cause asks for.

#include <stdexcept>
#include <string>

namespace vx {

// End the server with this exit code. With restoreCursor set, the saved cursor shape is put
// back first (the server's normal exit); open streams are always written out and closed.
struct ExitRequest {
  int code;
  bool restoreCursor = true;
};

// A failure of the host layer (a closed link, a bad setting): ends the server with the
// error message "error: <text>" and exit code 1.
struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace vx
