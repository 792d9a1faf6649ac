#pragma once
// The simulator's own boot files. The booter is a short text: the simulator does not run
// transputer code, so the booter only has to be a valid boot-from-link message (2 to 255
// bytes). Each executable image has the usual 20-byte header (five fields, each two 16-bit
// halves, high half first, each half least significant byte first) and two sections with a
// gap between them. The image as the booter receives it (first section, zero gap, second
// section) starts with a signature line naming the file and ends with the CRC-32 of all the
// bytes before it, so the simulator can tell whether the server sent the image intact.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vxboard {

inline constexpr std::string_view kImageSignature = "VXSIM ";
inline constexpr int32_t kImageFirstStart = static_cast<int32_t>(0x80000070u);
inline constexpr int32_t kImageGap = 32;

struct BootFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

void putHeaderField(uint8_t* p, int32_t value);
int32_t getHeaderField(const uint8_t* p);
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t n);

std::vector<uint8_t> makeBooter();
std::vector<uint8_t> makeImage(std::string_view name, std::string_view family);
// vxboot.x and the three images, as the demo directory holds them.
std::vector<BootFile> bootFiles();

// Looks at an image as it arrives, byte by byte.
class ImageCheck {
 public:
  void add(uint8_t b);
  // The file name from the signature line, or empty when the image has none.
  std::string name() const;
  // True when the image ends with the CRC-32 of the bytes before it.
  bool intact() const;

 private:
  std::string head_;
  uint32_t crc_ = 0;  // of every byte but the last four
  uint8_t tail_[4] = {};
  size_t count_ = 0;
};

}  // namespace vxboard
