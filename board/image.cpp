/*
 * Builds the simulator's boot files and checks an image as it arrives. bootFiles collects the
 * booter and three images; makeImage lays out each one with putHeaderField and ends it with a
 * crc32 value. On the receiving side ImageCheck::add takes the bytes in order, keeping a running
 * CRC that lags four behind, and name and intact then read what it gathered.
 */
#include "image.h"

#include <array>

namespace vxboard {

// The constant 0x80000070 becomes the bytes 00 80 70 00.
void putHeaderField(uint8_t* p, int32_t value) {
  auto u = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(u >> 16);
  p[1] = static_cast<uint8_t>(u >> 24);
  p[2] = static_cast<uint8_t>(u);
  p[3] = static_cast<uint8_t>(u >> 8);
}

int32_t getHeaderField(const uint8_t* p) {
  uint32_t high = p[0] | static_cast<uint32_t>(p[1]) << 8;
  uint32_t low = p[2] | static_cast<uint32_t>(p[3]) << 8;
  return static_cast<int32_t>(high << 16 | low);
}

// Inverting on entry and exit lets a result be passed back in to continue: start with 0, then feed
// the data in pieces of any size.
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t n) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::vector<uint8_t> makeBooter() {
  std::string_view text =
      "VXSIM booter for the Vorlix board simulator. It holds no transputer code: "
      "vorlix-board reads it as its boot message, reports its transputer type and takes "
      "the image.\n";
  return {text.begin(), text.end()};
}

std::vector<uint8_t> makeImage(std::string_view name, std::string_view family) {
  std::string first = std::string(kImageSignature) + std::string(name) + " " + std::string(family) +
                      "\nVorlix image for the board simulator. vorlix-board runs its own Forth "
                      "interpreter; this file lets the server boot it and lets the simulator "
                      "check that it arrived intact.\n";
  std::string second = "END\n";

  std::vector<uint8_t> image(first.begin(), first.end());
  image.resize(image.size() + kImageGap, 0);
  image.insert(image.end(), second.begin(), second.end());
  // The CRC covers the zero gap, which the file itself leaves out; only the start addresses in the
  // header imply it.
  uint32_t crc = crc32(0, image.data(), image.size());

  auto firstLength = static_cast<int32_t>(first.size());
  // The second section is "END\n" plus the four CRC bytes, so its length is 8.
  auto secondLength = static_cast<int32_t>(second.size() + 4);
  int32_t secondStart = kImageFirstStart + firstLength + kImageGap;

  std::vector<uint8_t> file(20);
  putHeaderField(&file[0], 20);
  putHeaderField(&file[4], kImageFirstStart);
  putHeaderField(&file[8], firstLength);
  putHeaderField(&file[12], secondStart);
  putHeaderField(&file[16], secondLength);
  file.insert(file.end(), first.begin(), first.end());
  file.insert(file.end(), second.begin(), second.end());
  for (int k = 0; k < 4; ++k) file.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  return file;
}

std::vector<BootFile> bootFiles() {
  return {
      {"vxboot.x", makeBooter()},
      {"vx8fd___.x", makeImage("vx8fd___.x", "T8 family")},
      {"vx4fde__.x", makeImage("vx4fde__.x", "T4 family")},
      {"vx2_____.x", makeImage("vx2_____.x", "T2 family")},
  };
}

void ImageCheck::add(uint8_t b) {
  if (head_.size() < 256) head_.push_back(static_cast<char>(b));
  // From the fifth byte on, the slot about to be overwritten holds the oldest of the last four, so
  // it enters the CRC now. With count_ at 4, slot 0 gives up the first byte.
  if (count_ >= 4) crc_ = crc32(crc_, &tail_[count_ % 4], 1);
  tail_[count_ % 4] = b;
  ++count_;
}

std::string ImageCheck::name() const {
  if (head_.compare(0, kImageSignature.size(), kImageSignature) != 0) return {};
  // No space or newline within the 256 bytes kept means no name.
  size_t end = head_.find_first_of(" \n", kImageSignature.size());
  if (end == std::string::npos) return {};
  return head_.substr(kImageSignature.size(), end - kImageSignature.size());
}

bool ImageCheck::intact() const {
  if (count_ < 4) return false;
  uint32_t stored = 0;
  // Slot count_ % 4 is the oldest of the four, the CRC's lowest byte.
  for (size_t k = 0; k < 4; ++k)
    stored |= static_cast<uint32_t>(tail_[(count_ + k) % 4]) << (8 * k);
  return stored == crc_;
}

}  // namespace vxboard
