// The boot's logic with a fake link and boot files held in memory: the reset pulse, the type
// table, the image header, the blocks of a file transfer, and link timeouts at every stage.

#include "boot/boot.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>

#include "boot/image_header.h"
#include "core/link.h"
#include "core/messages.h"
#include "platform/system/exit.h"
#include "services/stream.h"
#include "support/fakes.h"

namespace vx::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct MemoryFile : FileDevice {
  const std::string& data;
  bool& closed;
  long pos = 0;
  MemoryFile(const std::string& d, bool& c) : data(d), closed(c) {}
  long read(void* p, size_t n, ErrorCode&) override {
    size_t k = pos < static_cast<long>(data.size()) ? std::min(n, data.size() - pos) : 0;
    std::memcpy(p, data.data() + pos, k);
    pos += static_cast<long>(k);
    return static_cast<long>(k);
  }
  long write(const void*, size_t, ErrorCode& error) override {
    error = kPermissionDenied;
    return -1;
  }
  long seek(long offset, int whence, ErrorCode&) override {
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos : static_cast<long>(data.size());
    return pos = base + offset;
  }
  bool resize(long, ErrorCode&) override { return false; }
  bool close(ErrorCode&) override {
    closed = true;
    return true;
  }
};

// A link adapter that takes only so many bytes and then never again; it records how many
// bytes each block of more than one byte handed over (a single byte is how a byte write goes
// out).
struct LimitedPort : FakeLinkPort {
  using FakeLinkPort::FakeLinkPort;
  size_t takes = SIZE_MAX;
  std::vector<size_t> blocks;
  bool outputReady() override { return !outputBlocked && sent.size() < takes; }
  size_t writeOutputs(const uint8_t* data, size_t n) override {
    if (n > 1) blocks.push_back(n);
    return FakeLinkPort::writeOutputs(data, n);
  }
};

std::string field(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<char>(u >> 16), static_cast<char>(u >> 24), static_cast<char>(u),
          static_cast<char>(u >> 8)};
}

struct BootTest : ::testing::Test {
  FakeClock clock;
  LimitedPort port{clock};
  FakeConsole console;
  Messages messages{console};
  Link link{port, clock, console};
  std::map<std::string, std::string> files;
  std::map<std::string, bool> closed;
  Boot boot{
      link, console, messages, [this](const std::string& name) -> Result<std::unique_ptr<Stream>> {
        auto f = files.find(name);
        if (f == files.end()) return {nullptr, true, kNoSuchFile};
        closed[name] = false;
        return {
            std::make_unique<Stream>(std::make_unique<MemoryFile>(f->second, closed[name]), "rb")};
      }};

  std::unique_ptr<Stream> open(const std::string& name) {
    return std::make_unique<Stream>(std::make_unique<MemoryFile>(files[name], closed[name]), "rb");
  }
  // The exit code of an end of the server that the call raised, or -1 when it returned.
  template <typename F>
  int exitCode(F f) {
    try {
      f();
    } catch (const ExitRequest& e) {
      return e.code;
    }
    return -1;
  }
};

TEST_F(BootTest, ResetPulseIsZeroOneZero120msApart) {
  boot.resetTransputer();
  EXPECT_EQ(port.resets, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(clock.slept, 240);
  EXPECT_TRUE(port.sent.empty());
}

TEST_F(BootTest, TypeTableAtEveryEdge) {
  struct Case {
    int32_t type;
    std::optional<int> index;
    const char* image;
  } cases[] = {
      {INT32_MIN, {}, nullptr},
      {-61, {}, nullptr},
      {-60, {}, nullptr},
      {-59, 0, nullptr},
      {-41, 0, nullptr},
      {-40, 1, nullptr},
      {-31, 1, nullptr},
      {-30, 2, "vx8fd___.x"},
      {-21, 2, "vx8fd___.x"},
      {-20, 3, "vx4fde__.x"},
      {-11, 3, "vx4fde__.x"},
      {-10, 4, "vx2_____.x"},
      {-1, 4, "vx2_____.x"},
      {0, 5, "vx4fde__.x"},
      {9, 5, "vx4fde__.x"},
      {10, 6, "vx8fd___.x"},
      {19, 6, "vx8fd___.x"},
      {20, 7, "vx8fd___.x"},
      {29, 7, "vx8fd___.x"},
      {30, 8, nullptr},
      {39, 8, nullptr},
      {40, 9, "vx2_____.x"},
      {49, 9, "vx2_____.x"},
      {50, 10, "vx4fde__.x"},
      {59, 10, "vx4fde__.x"},
      {60, {}, nullptr},
      {INT32_MAX - 49, {}, nullptr},  // the sum wraps to a negative number
      {INT32_MAX, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::optional<int> index = transputerTypeIndex(c.type);
    EXPECT_EQ(index, c.index);
    const char* image = index ? executableForTypeIndex(*index) : nullptr;
    EXPECT_STREQ(image ? image : "none", c.image ? c.image : "none");
  }
}

TEST_F(BootTest, HeaderFieldsAreTwoHalvesHighHalfFirst) {
  const uint8_t raw[ImageHeader::kSize] = {0, 0, 0x14, 0, 1, 2, 3, 4};
  ImageHeader h = ImageHeader::decode(raw);
  EXPECT_EQ(h.headerLength, 20);
  EXPECT_EQ(h.firstStart, 0x02010403);
  // The derived values wrap as 32-bit numbers.
  ImageHeader big{20, INT32_MIN, 0, INT32_MAX, 1};
  EXPECT_EQ(big.imageLength(), 0);
  EXPECT_EQ(big.gap(), -1);
}

TEST_F(BootTest, FileBytesGoOutInBlocksOfAtMost32767) {
  struct Case {
    size_t fileSize;
    int32_t count;
    std::vector<size_t> blocks;
  } cases[] = {
      {70000, 70000, {32767, 32767, 4466}},
      {32767, 32767, {32767}},
      {10, 40000, {32767, 7233}},  // the file gives 10 bytes; the rest go out as zeros
      {10, 0, {}},
      {10, -5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    port.sent.clear();
    port.blocks.clear();
    std::string content(c.fileSize, '\0');
    for (size_t i = 0; i < c.fileSize; ++i) content[i] = static_cast<char>(i * 7 + (i >> 8) + 1);
    files["f"] = content;
    auto file = open("f");
    boot.sendFileBytes(*file, c.count);
    EXPECT_EQ(port.blocks, c.blocks);
    Bytes expected(content.begin(), content.end());
    expected.resize(c.count > 0 ? static_cast<size_t>(c.count) : 0, 0);
    EXPECT_EQ(port.sent, expected);
    // A count of 0 or less reads nothing either.
    if (c.count <= 0) {
      EXPECT_EQ(file->tell().value, 0);
    }
  }
}

// The booter cut short by a timeout: the type is not waited for, and the boot ends.
TEST_F(BootTest, TimeoutWhileTheBooterIsSent) {
  for (size_t takes : {0, 4}) {
    SCOPED_TRACE(takes);
    port.sent.clear();
    console.out.clear();
    console.err.clear();
    link.abort = false;
    port.takes = takes;
    files["vxboot.x"] = "booter";
    port.arriveWord(5);
    EXPECT_EQ(exitCode([&] { boot.bootTransputer(std::nullopt); }), 1);
    EXPECT_EQ(console.out, "Booting Vorlix...\n<timeout>");
    EXPECT_EQ(console.err, "error: Booter program doesnot report its transputer type\n");
    EXPECT_EQ(port.sent.size(), takes);
  }
}

// A timeout anywhere in the image: the rest is not sent, the file is closed, and the boot
// returns with the link abort flag set.
TEST_F(BootTest, TimeoutInTheImageEndsTheTransferOnly) {
  const std::string booter = "booter";
  const size_t beforeImage = 1 + booter.size();
  // Three words, a first section of 100 bytes, a gap of 50, a second section of 100: the
  // timeout comes at a byte of each.
  const std::string image =
      field(20) + field(0) + field(100) + field(150) + field(100) + std::string(200, '\x11');
  for (size_t into : {0, 2, 12, 50, 112, 140, 162, 261}) {
    SCOPED_TRACE(into);
    port.sent.clear();
    console.out.clear();
    link.abort = false;
    files["vxboot.x"] = booter;
    files["vx4fde__.x"] = image;
    port.takes = beforeImage + into;
    port.arriveWord(5);
    EXPECT_EQ(exitCode([&] { boot.bootTransputer(std::nullopt); }), -1);
    EXPECT_TRUE(link.abort);
    EXPECT_EQ(console.out, "Booting Vorlix...\n<timeout>");
    EXPECT_EQ(port.sent.size(), beforeImage + into);
    EXPECT_TRUE(closed["vx4fde__.x"]);
    EXPECT_TRUE(closed["vxboot.x"]);
  }
}

}  // namespace
}  // namespace vx::test
