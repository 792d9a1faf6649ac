// Booting the simulator over an in-memory link, and the boot files it ships.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "board/bytes.h"
#include "boot.h"
#include "image.h"

namespace vxboard {
namespace {

using testbytes::Bytes;
using testbytes::cat;
using testbytes::W;

// A header field as stored: two 16-bit halves, high half first, each least significant byte
// first.
int32_t field(const Bytes& file, size_t at) {
  // The shifts run on unsigned halves, so an address with its top bit set forms without signed
  // overflow. Bytes 00 80 70 00 give high 0x8000 and low 0x0070, hence 0x80000070.
  uint32_t high = file[at] | file[at + 1] << 8, low = file[at + 2] | file[at + 3] << 8;
  return static_cast<int32_t>(high << 16 | low);
}

// What a correct server sends for a booter and an image file: the boot message, then (after
// the type reply) the image length, the first start twice, the first section, the gap as
// zero bytes and the second section.
Bytes serverSends(const Bytes& booter, const Bytes& image) {
  // Four header fields are read here: start and length of the first section at 4 and 8, of the
  // second at 12 and 16. The sections themselves follow from byte 20.
  int32_t firstStart = field(image, 4), firstLength = field(image, 8);
  int32_t secondStart = field(image, 12), secondLength = field(image, 16);
  // The booter's length travels in a single byte, so this form holds only for booters of up to 255
  // bytes.
  Bytes b = {static_cast<uint8_t>(booter.size())};
  b.insert(b.end(), booter.begin(), booter.end());
  // The length covers the whole span in memory, gap included, not the bytes stored in the file.
  // Unlike the header fields, these words go out plainly least significant byte first.
  b = cat({b, W(secondStart + secondLength - firstStart), W(firstStart), W(firstStart)});
  b.insert(b.end(), image.begin() + 20, image.begin() + 20 + firstLength);
  // The file doesn't store the gap, so its zeros are made up here, as many as lie between the end
  // of the first section and the second start.
  b.resize(b.size() + static_cast<size_t>(secondStart - firstStart - firstLength), 0);
  b.insert(b.end(), image.begin() + 20 + firstLength,
           image.begin() + 20 + firstLength + secondLength);
  return b;
}

// All input is queued before the boot starts, so nothing here depends on when the board replies.
// Bytes left over afterwards fail the test, as they would be taken for later traffic on a real
// link.
BootReport boot(const Bytes& fromServer, Bytes& toServer, int32_t type = 10) {
  MemoryChannel ch;
  ch.input.assign(fromServer.begin(), fromServer.end());
  Link link(ch);
  BootReport r = bootFromLink(link, type);
  EXPECT_TRUE(ch.input.empty()) << "the board must take exactly what it was promised";
  toServer = ch.output;
  return r;
}

TEST(BoardBootFiles, HeaderFieldsAreHighHalfFirst) {
  uint8_t b[4];
  putHeaderField(b, 20);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x00, 0x00, 0x14, 0x00}));
  putHeaderField(b, kImageFirstStart);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x00, 0x80, 0x70, 0x00}));
  // Four different bytes show up any swap: the high half is 0x0201 and the low half 0x0403.
  const uint8_t mixed[4] = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(getHeaderField(mixed), 0x02010403);
}

TEST(BoardBootFiles, TheDemoDirectoryHoldsTheSimulatorsFiles) {
  for (const BootFile& f : bootFiles()) {
    std::ifstream in(std::string(VORLIX_SOURCE_DIR) + "/demo/" + f.name, std::ios::binary);
    ASSERT_TRUE(in) << f.name;
    Bytes onDisk{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(onDisk, f.bytes) << f.name << " differs: regenerate with vorlix-board "
                               << "--make-boot-files demo";
  }
  Bytes booter = makeBooter();
  // A first byte of 0 or 1 on the link means peek or poke, so a booter must be at least 2 bytes
  // long to be recognised as one.
  EXPECT_GE(booter.size(), 2u);
  EXPECT_LE(booter.size(), 255u);
  for (const BootFile& f : bootFiles()) {
    if (f.name == "vxboot.x") continue;
    EXPECT_EQ(field(f.bytes, 0), 20);
    EXPECT_GT(field(f.bytes, 12) - field(f.bytes, 4) - field(f.bytes, 8), 0) << "a gap";
    // Header and two sections make up the whole file; the gap counted above must not be in it.
    EXPECT_EQ(f.bytes.size(), 20u + field(f.bytes, 8) + field(f.bytes, 16));
  }
}

TEST(BoardBoot, EachImageArrivesIntactAndNamesItself) {
  for (const BootFile& f : bootFiles()) {
    if (f.name == "vxboot.x") continue;
    Bytes sent;
    BootReport r = boot(serverSends(makeBooter(), f.bytes), sent, 10);
    EXPECT_EQ(sent, W(10)) << "the booter reports its type and nothing else";
    EXPECT_EQ(r.imageName, f.name);
    EXPECT_TRUE(r.imageIntact);
    EXPECT_EQ(r.start, kImageFirstStart);
    // The streamed text is evaluated only when the check fails, so front() is not reached with an
    // empty list.
    EXPECT_TRUE(r.problems().empty()) << f.name << ": " << r.problems().front();
  }
}

TEST(BoardBoot, PeekAndPokeBeforeTheBootMessageAreAnswered) {
  Bytes image = makeImage("vx4fde__.x", "T4");
  // Byte 0 with an address asks for the word there; byte 1 with an address and a value stores it
  // and gets no answer. The boot message follows directly.
  Bytes input =
      cat({{0}, W(0x80000000), {1}, W(0x80000040), W(5), serverSends(makeBooter(), image)});
  Bytes sent;
  BootReport r = boot(input, sent, 0);
  EXPECT_EQ(sent, cat({W(0), W(0)}));  // the peeked word, then the type
  EXPECT_TRUE(r.problems().empty());
}

TEST(BoardBoot, FaultsOfTheServerAreNoticed) {
  const Bytes image = makeImage("vx8fd___.x", "T8");
  const Bytes good = serverSends(makeBooter(), image);
  // Before the first section come the count byte, the booter and three words of 4 bytes: length,
  // start, start. So firstSection - 4 is the lowest byte of the second start, where flipping bit 0
  // turns 70 into 71.
  const size_t firstSection = 1 + makeBooter().size() + 12;
  const struct {
    const char* fault;
    std::function<void(Bytes&)> apply;
    const char* problem;
  } cases[] = {
      {"gap not zero", [&](Bytes& b) { b[firstSection + field(image, 8)] = 1; },
       "image vx8fd___.x arrived damaged (length "},
      {"a byte of the second section changed", [](Bytes& b) { b[b.size() - 6] ^= 0x20; },
       "image vx8fd___.x arrived damaged"},
      {"the second start word differs", [&](Bytes& b) { b[firstSection - 4] ^= 1; },
       "the image's start address came as 80000070 and then 80000071"},
      {"a foreign booter", [](Bytes& b) { b[2] = '?'; },
       "the boot message is not the simulator's booter"},
      {"no signature", [&](Bytes& b) { b[firstSection] = 'X'; },
       "the image has no simulator signature"},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so faults don't add up.
    Bytes input = good, sent;
    c.apply(input);
    auto problems = boot(input, sent).problems();
    // One fault must give exactly one problem; rfind from position 0 then tests that the text
    // begins as expected, leaving the rest open.
    ASSERT_EQ(problems.size(), 1u) << c.fault;
    EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << c.fault << ": " << problems[0];
  }

  // An image cut short leaves the booter waiting for the rest: here the link ends.
  MemoryChannel ch;
  ch.input.assign(good.begin(), good.end() - 1);
  Link link(ch);
  EXPECT_THROW(bootFromLink(link, 0), LinkClosed);
}

}  // namespace
}  // namespace vxboard
