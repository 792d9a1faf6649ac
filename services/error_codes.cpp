/*
 * Finds the fixed text of an error code in two tables, indexed by the distance below -1000 or by
 * the code itself. The texts are string literals, so a returned pointer stays valid and must not
 * be freed.
 */
#include "services/error_codes.h"

#include <array>
#include <cstddef>

namespace vx {

namespace {

constexpr std::array<const char*, 8> kServerTexts = {
    "Unknown error",            // -1000
    "Buffer too small",         // -1001
    "Negative string length",   // -1002
    "No space in file table",   // -1003
    "Illegal file descriptor",  // -1004
    "Cannot close stdin",       // -1005
    "Cannot close stdout",      // -1006
    "Out of memory",            // -1007
};

// The nullptr entries keep later texts at their own codes: without them "Math argument" would not
// sit at 33.
constexpr std::array<const char*, 37> kPlatformTexts = {
    "Error 0",
    "Invalid function number",
    "No such file or directory",
    "Path not found",
    "Too many open files",
    "Permission denied",
    "Bad file number",
    "Memory arena trashed",
    "Not enough memory",
    "Invalid memory block address",
    "Invalid environment",
    "Invalid format",
    "Invalid access code",
    "Invalid data",
    nullptr,  // 14
    "No such device",
    "Attempted to remove current directory",
    "Not same device",
    "No more files",
    "Invalid argument",
    "Arg list too big",
    "Exec format error",
    "Cross-device link",
    nullptr,  // 23 to 32
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Math argument",
    "Result too large",
    "File already exists",
    "Possible deadlock",
};

}  // namespace

const char* errorText(int code) {
  // Code -1004 gives index 4, "Illegal file descriptor". The bounds are written out, so a longer
  // table needs a new lower bound here.
  if (code >= -1007 && code <= -1000) return kServerTexts[static_cast<size_t>(-1000 - code)];
  if (code >= 0 && code < static_cast<int>(kPlatformTexts.size()))
    return kPlatformTexts[static_cast<size_t>(code)];
  return nullptr;
}

}  // namespace vx
