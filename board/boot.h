#pragma once
// The board's side of booting over the link. After a reset the transputer waits for a
// control byte: 0 and 1 are the peek and poke messages (an address, and for a poke a value),
// 2 or more is the length of a boot message that follows. The booter then reports the
// transputer type as a link word and takes the image: its length, its start address twice
// and exactly that many bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "link.h"

namespace vxboard {

struct BootReport {
  std::vector<uint8_t> booter;
  int32_t imageLength = 0;
  int32_t start = 0;
  int32_t startAgain = 0;
  std::string imageName;  // from the image's signature line; empty when it has none
  bool imageIntact = false;

  // What a careful booter would complain about, one text each; empty when all is well.
  std::vector<std::string> problems() const;
};

BootReport bootFromLink(Link& link, int32_t transputerType);

}  // namespace vxboard
