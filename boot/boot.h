#pragma once
// Bringing Vorlix up on the board: the reset pulse, the booter "vxboot.x", the transputer
// type it reports, the choice of the executable image for that type, and the transfer of
// the image.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/host/error_code.h"

namespace vx {

class Link;
class Console;
class Messages;
class Stream;

// The type index of a transputer type, (type + 50) / 10 truncated toward zero; none outside
// 0 to 10.
std::optional<int> transputerTypeIndex(int32_t type);
// The executable image for a type index, or nullptr when the table has none.
const char* executableForTypeIndex(int index);

// The mode table row that boot files are opened with: read only, binary, other writers
// denied.
constexpr int kBootFileRow = 3;

class Boot {
 public:
  // Opens one of the boot files by name (searching where boot files are kept); nullptr with
  // the platform's error number when none opens.
  using OpenFile = std::function<Result<std::unique_ptr<Stream>>(const std::string& name)>;

  static constexpr const char* kBooterName = "vxboot.x";
  static constexpr int32_t kMaxBlock = 32767;

  Boot(Link& link, Console& console, Messages& messages, OpenFile openFile)
      : link_(link), console_(console), messages_(messages), openFile_(std::move(openFile)) {}

  // A line of help for the user after the message of a boot file that does not open (where
  // the files were looked for); none when empty.
  std::string missingFileHelp;
  // A line of help after the message of a booter that the board did not answer (what to
  // check); none when empty.
  std::string silentBoardHelp;

  // The reset pulse: 0, 1, 0 on the reset register, 120 ms apart.
  void resetTransputer();
  // Sends the booter, reads the transputer type, chooses the executable (the given name
  // when there is one, else the one for the type) and sends the image. Returns normally
  // also when a link timeout cut the image short (the link abort flag then stays set);
  // every other failure ends the server.
  void bootTransputer(const std::optional<std::string>& executableFileName);

  // The parts of the boot, for the tests.
  void sendBooter();
  int32_t readTransputerType();
  void loadExecutableImage(const std::string& name);
  // Sends the next count bytes of the file from its position, in blocks of at most 32767
  // bytes through one buffer. Every block goes out at its full length: bytes that the file
  // did not deliver are sent as zeros.
  void sendFileBytes(Stream& file, int32_t count);

 private:
  std::unique_ptr<Stream> open(const std::string& name);

  Link& link_;
  Console& console_;
  Messages& messages_;
  OpenFile openFile_;
};

}  // namespace vx
