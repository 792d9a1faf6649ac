/*
 * Plays the transputer's side of the boot exchange in one pass over the link and keeps what
 * arrived, so that problems() can judge it afterwards; a wrong booter or start address does not
 * stop the exchange.
 */
#include "boot.h"

#include <cstdio>

#include "image.h"

namespace vxboard {

namespace {
std::string hex(int32_t v) {
  char buf[16];
  // %X wants an unsigned int, hence the casts: -1 prints as FFFFFFFF. Eight digits and the
  // terminator fit in buf.
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(static_cast<uint32_t>(v)));
  return buf;
}
}  // namespace

std::vector<std::string> BootReport::problems() const {
  std::vector<std::string> p;
  if (booter != makeBooter()) p.push_back("the boot message is not the simulator's booter");
  if (start != startAgain)
    p.push_back("the image's start address came as " + hex(start) + " and then " + hex(startAgain));
  if (imageName.empty())
    p.push_back("the image has no simulator signature");
  else if (!imageIntact)
    p.push_back("image " + imageName + " arrived damaged (length " + std::to_string(imageLength) +
                ", checksum wrong)");
  return p;
}

BootReport bootFromLink(Link& link, int32_t transputerType) {
  BootReport r;
  for (;;) {
    uint8_t control = link.readByte();
    if (control == 0) {  // peek: an address; the reply is the word stored there
      // The address has to come off the stream although it goes unused, or its bytes would be
      // taken for control bytes.
      link.readWord();
      link.word(0);
      link.flush();
    } else if (control == 1) {  // poke: an address and a value
      link.readWord();
      link.readWord();
    } else {
      r.booter = link.readBytes(control);
      break;
    }
  }

  link.word(transputerType);
  link.flush();

  r.imageLength = link.readWord();
  r.start = link.readWord();
  r.startAgain = link.readWord();
  ImageCheck check;
  for (int32_t i = 0; i < r.imageLength; ++i) check.add(link.readByte());
  r.imageName = check.name();
  r.imageIntact = check.intact();
  return r;
}

}  // namespace vxboard
