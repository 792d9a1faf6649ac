#pragma once
// Where the request trace goes (VORLIX_TRACE): a file, opened once at start and emptied, or
// standard error for "-". Every line reaches it in one write before the server goes on, so
// that whatever ends the server leaves every line written before.

#include <memory>
#include <string>

#include "platform/host/append_file.h"

namespace vx {

// The trace's file; a HostError naming VORLIX_TRACE when it cannot be opened.
std::unique_ptr<AppendFile> openTraceFile(const std::string& path);

}  // namespace vx
