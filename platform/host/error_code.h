#pragma once
// The error codes that travel on the link as the last word of most replies, with their texts:
// 0 is success, the negative codes are the server's own, the positive codes are the platform
// error numbers that the host's failures are mapped onto. The one table below gives each
// code its name and its text; the error text request and the system error exit read it.

#include <cstdint>

namespace vx {

// X(name, code, text): every code that has a text.
#define VX_ERROR_CODES(X)                                                 \
  X(kNoError, 0, "Error 0")                                               \
  X(kInvalidFunction, 1, "Invalid function number")                       \
  X(kNoSuchFile, 2, "No such file or directory")                          \
  X(kPathNotFound, 3, "Path not found")                                   \
  X(kTooManyOpenFiles, 4, "Too many open files")                          \
  X(kPermissionDenied, 5, "Permission denied")                            \
  X(kBadFileNumber, 6, "Bad file number")                                 \
  X(kMemoryArenaTrashed, 7, "Memory arena trashed")                       \
  X(kNotEnoughMemory, 8, "Not enough memory")                             \
  X(kInvalidMemoryBlock, 9, "Invalid memory block address")               \
  X(kInvalidEnvironment, 10, "Invalid environment")                       \
  X(kInvalidFormat, 11, "Invalid format")                                 \
  X(kInvalidAccessCode, 12, "Invalid access code")                        \
  X(kInvalidData, 13, "Invalid data")                                     \
  X(kNoSuchDevice, 15, "No such device")                                  \
  X(kRemoveCurrentDirectory, 16, "Attempted to remove current directory") \
  X(kNotSameDevice, 17, "Not same device")                                \
  X(kNoMoreFiles, 18, "No more files")                                    \
  X(kInvalidArgument, 19, "Invalid argument")                             \
  X(kArgListTooBig, 20, "Arg list too big")                               \
  X(kExecFormatError, 21, "Exec format error")                            \
  X(kCrossDeviceLink, 22, "Cross-device link")                            \
  X(kNoSpaceOnDevice, 28, "No space left on device")                      \
  X(kMathArgument, 33, "Math argument")                                   \
  X(kResultTooLarge, 34, "Result too large")                              \
  X(kFileExists, 35, "File already exists")                               \
  X(kPossibleDeadlock, 36, "Possible deadlock")                           \
  X(kInputOutputError, 40, "Input/output error")                          \
  X(kUnknownError, -1000, "Unknown error")                                \
  X(kBufferTooSmall, -1001, "Buffer too small")                           \
  X(kNegativeStringLength, -1002, "Negative string length")               \
  X(kNoSpaceInFileTable, -1003, "No space in file table")                 \
  X(kIllegalFileDescriptor, -1004, "Illegal file descriptor")             \
  X(kCannotCloseStdin, -1005, "Cannot close stdin")                       \
  X(kCannotCloseStdout, -1006, "Cannot close stdout")                     \
  X(kOutOfMemory, -1007, "Out of memory")

// An error code. Any link word may arrive as one (the error text request takes whatever the
// board sends); only the codes of the table have names and texts.
enum ErrorCode : int32_t {
#define VX_ERROR_ENUM(name, code, text) name = code,
  VX_ERROR_CODES(VX_ERROR_ENUM)
#undef VX_ERROR_ENUM
};

// The text of an error code, or nullptr for a code that has none.
const char* errorText(int32_t code);

// What an operation that can fail gives back when it has no value: whether it failed, and
// with which error code. true when it did not fail.
struct Status {
  bool failed = false;
  ErrorCode error = kNoError;
  static Status failure(ErrorCode code) { return {true, code}; }
  explicit operator bool() const { return !failed; }
};

// What an operation gives back: its value, and whether it failed with which error code. A
// failure may come with part of the value (the bytes moved before it).
template <class T>
struct Result {
  T value{};
  bool failed = false;
  ErrorCode error = kNoError;
};

}  // namespace vx
