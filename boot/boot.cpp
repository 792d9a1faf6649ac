#include "boot/boot.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "boot/image_header.h"
#include "core/link.h"
#include "core/link_tap.h"
#include "core/messages.h"
#include "core/product.h"
#include "platform/host/error_code.h"
#include "platform/terminal/console.h"
#include "services/stream.h"

namespace vx {

namespace {

// The executable image for each type index.
constexpr const char* kExecutableTable[11] = {
    nullptr,       // 0: types -59 to -41
    nullptr,       // 1: -40 to -31
    "vx8fd___.x",  // 2: -30 to -21
    "vx4fde__.x",  // 3: -20 to -11
    "vx2_____.x",  // 4: -10 to -1
    "vx4fde__.x",  // 5: 0 to 9
    "vx8fd___.x",  // 6: 10 to 19
    "vx8fd___.x",  // 7: 20 to 29
    nullptr,       // 8: 30 to 39
    "vx2_____.x",  // 9: 40 to 49
    "vx4fde__.x",  // 10: 50 to 59
};

constexpr uint8_t kResetLow = 0, kResetHigh = 1;
constexpr int kResetPauseUnits = 3;  // 120 ms

}  // namespace

std::optional<int> transputerTypeIndex(int32_t type) {
  // Signed 32-bit arithmetic that wraps, as the booter's host always computed it.
  int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(type) + 50u);
  int32_t index = sum / 10;
  if (index < 0 || index > 10) return std::nullopt;
  return index;
}

const char* executableForTypeIndex(int index) {
  return index >= 0 && index <= 10 ? kExecutableTable[index] : nullptr;
}

void Boot::resetTransputer() {
  link_.writeReset(kResetLow);
  link_.pause(kResetPauseUnits);
  link_.writeReset(kResetHigh);
  link_.pause(kResetPauseUnits);
  link_.writeReset(kResetLow);
  if (LinkTap* tap = link_.tap()) tap->bootStep("reset pulse sent (0, 1, 0 on the reset register)");
}

void Boot::bootTransputer(const std::optional<std::string>& executableFileName) {
  std::string notice = cformat("Booting %s...\n", kProductName);
  console_.write(notice);
  console_.flush();

  sendBooter();
  int32_t type = readTransputerType();
  std::optional<int> index = transputerTypeIndex(type);
  if (!index)
    messages_.warning("Booter program reports transputer type %d, not known to server",
                      static_cast<int>(type));

  std::string name;
  if (executableFileName) {
    name = *executableFileName;  // option f: the type plays no part
  } else {
    const char* entry = index ? executableForTypeIndex(*index) : nullptr;
    if (!entry) messages_.error("No executable available for this transputer");
    name = entry;
  }
  loadExecutableImage(name);
}

std::unique_ptr<Stream> Boot::open(const std::string& name) {
  Result<std::unique_ptr<Stream>> opened = openFile_(name);
  std::unique_ptr<Stream> file = std::move(opened.value);
  if (!file) {
    const char* text = errorText(opened.error);
    messages_.systemErrorExit(name, text ? text : "Unknown error", missingFileHelp);
  }
  return file;
}

void Boot::sendBooter() {
  std::unique_ptr<Stream> file = open(kBooterName);
  long length = file->seek(0, SEEK_END) ? file->tell().value : -1;
  if (length < 2) messages_.error("Boot file is too short");
  if (length > 255) messages_.error("Boot file is too long");
  // The length byte and the code: the transputer's boot-from-link message.
  link_.byteWrite(static_cast<uint8_t>(length));
  file->seek(0, SEEK_SET);
  sendFileBytes(*file, static_cast<int32_t>(length));
  file->close();
  if (LinkTap* tap = link_.tap())
    tap->bootStep(cformat("booter %s %s (%ld bytes)", kBooterName,
                          link_.abort ? "cut short by a timeout" : "sent", length));
}

int32_t Boot::readTransputerType() {
  int32_t type = link_.wordRead();
  if (LinkTap* tap = link_.tap()) {
    std::optional<int> index = transputerTypeIndex(type);
    tap->bootStep(
        link_.abort ? std::string("no transputer type: timeout")
        : index     ? cformat("transputer type %d (type index %d)", static_cast<int>(type), *index)
                    : cformat("transputer type %d (not known)", static_cast<int>(type)));
  }
  // Set by a timeout on the reply, or by one that cut the booter short before it.
  if (link_.abort)
    messages_.errorWithHelp(silentBoardHelp, "Booter program doesnot report its transputer type");
  return type;
}

void Boot::loadExecutableImage(const std::string& name) {
  std::unique_ptr<Stream> file = open(name);
  uint8_t raw[ImageHeader::kSize] = {};
  size_t got = file->read(raw, sizeof raw).value;
  ImageHeader header = ImageHeader::decode(raw);
  // A header cut short by the end of the file is refused like a wrong one; its missing
  // bytes count as zeros in the value shown.
  if (header.headerLength != ImageHeader::kExpectedLength || got < sizeof raw)
    messages_.error("Unrecognized header: %08lX",
                    static_cast<unsigned long>(static_cast<uint32_t>(header.headerLength)));
  // Sections that overlap (a negative gap) would put more bytes on the link than the image
  // length that the booter is told, and the rest would reach the booted system as input.
  if (header.gap() < 0)
    messages_.error("Unrecognized header: %08lX: its sections overlap",
                    static_cast<unsigned long>(static_cast<uint32_t>(header.headerLength)));

  // The booter takes these one after another, with no reply in between.
  link_.wordWrite(header.imageLength());
  link_.wordWrite(header.firstStart);
  link_.wordWrite(header.firstStart);
  sendFileBytes(*file, header.firstLength);
  for (int32_t i = 0; i < header.gap() && !link_.abort; ++i) link_.byteWrite(0);
  sendFileBytes(*file, header.secondLength);
  file->close();
  if (LinkTap* tap = link_.tap())
    tap->bootStep(cformat(
        "image %s %s (%ld bytes: sections of %ld and %ld bytes)", name.c_str(),
        link_.abort ? "cut short by a timeout" : "sent", static_cast<long>(header.imageLength()),
        static_cast<long>(header.firstLength), static_cast<long>(header.secondLength)));
}

void Boot::sendFileBytes(Stream& file, int32_t count) {
  std::unique_ptr<uint8_t[]> buffer;  // allocated for the first block, the largest
  while (count > 0 && !link_.abort) {
    int32_t block = count < kMaxBlock ? count : kMaxBlock;
    if (!buffer) {
      buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(block)]);
      if (!buffer) messages_.error("Out of memory");
    }
    size_t got = file.read(buffer.get(), static_cast<size_t>(block)).value;
    std::memset(buffer.get() + got, 0, static_cast<size_t>(block) - got);
    link_.blockWrite(buffer.get(), block);
    count -= block;
  }
}

}  // namespace vx
