#pragma once
// The error code table: the server's own negative codes and the platform error numbers,
// with the texts that error text replies and that the system error exit prints.

namespace vx {

// Platform error numbers that the host's failures are mapped onto.
enum ErrorCode : int {
  kNoSuchFile = 2,
  kTooManyOpenFiles = 4,
  kPermissionDenied = 5,
  kBadFileNumber = 6,
  kNotEnoughMemory = 8,
  kNoSuchDevice = 15,
  kNotSameDevice = 17,
  kInvalidArgument = 19,
  kFileExists = 35,
};

// The text of an error code, or nullptr for a code that has none.
const char* errorText(int code);

}  // namespace vx
