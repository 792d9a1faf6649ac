// The linkops packets on their own: the open's answer decided as early as it can be, and the
// reader that cuts the adapter's stream into replies and events.

#include "platform/link/linkops_packets.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::linkops {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> openReply(uint8_t tag, uint8_t status, std::string_view padding,
                               std::string_view name) {
  std::vector<uint8_t> r = bytes("inmos.com(tcplink-linkops-01.00)");
  for (char c : padding) r.push_back(static_cast<uint8_t>(c));
  r.push_back(tag);
  r.push_back(status);
  for (char c : name) r.push_back(static_cast<uint8_t>(c));
  r.resize(kOpenReplySize, 0);
  return r;
}

TEST(LinkopsPackets, TheOpenAnswerIsDecidedAsSoonAsItsBytesAllowAndNoLater) {
  const struct {
    std::vector<uint8_t> reply;
    size_t decidedAt;  // the length at which the answer is known
    OpenAnswer::Kind kind;
  } cases[] = {
      {openReply(65, 0, "        ", "B300"), 107, OpenAnswer::kOpened},
      {openReply(65, 0, std::string(8, '\0'), ""), 107, OpenAnswer::kOpened},
      {openReply(65, 5, "        ", ""), 107, OpenAnswer::kRefused},
      {openReply(255, 0, "        ", ""), 41, OpenAnswer::kNoService},
      {openReply(254, 0, "        ", ""), 41, OpenAnswer::kBadVersion},
      {openReply(66, 0, "        ", ""), 41, OpenAnswer::kGarbled},
      {openReply(65, 0, "       x", ""), 40, OpenAnswer::kGarbled},
      {bytes("-\n"), 2, OpenAnswer::kNotLinkops},
      {bytes("HTTP/1.1 400 Bad Request\r\n"), 2, OpenAnswer::kGarbled},
  };
  for (const auto& c : cases) {
    for (size_t n = 0; n < c.decidedAt; ++n)
      EXPECT_EQ(parseOpenReply(c.reply.data(), n).kind, OpenAnswer::kNeedMore) << n;
    EXPECT_EQ(parseOpenReply(c.reply.data(), c.decidedAt).kind, c.kind) << c.decidedAt;
  }
  OpenAnswer refused = parseOpenReply(openReply(65, 5, "        ", "").data(), 107);
  EXPECT_EQ(describe(refused), "refused: resource busy (status 5)");
  // The device name is for show: cut at its NUL, control characters masked.
  OpenAnswer named = parseOpenReply(openReply(65, 0, "        ", "b\x1b[2Jx").data(), 107);
  EXPECT_EQ(named.deviceName, "b?[2Jx");
}

TEST(LinkopsPackets, CommandsAreWholePacketsWithinTheFragmentSize) {
  EXPECT_EQ(readLinkCommand(5, 256), (std::vector<uint8_t>{0, 7, 4, 0, 5, 1, 0}));
  EXPECT_EQ(resetCommand(), (std::vector<uint8_t>{0, 7, 5, 0, 0, 0, 0}));
  EXPECT_EQ(closeCommand(), (std::vector<uint8_t>{0, 3, 2}));
  std::vector<uint8_t> data(3000, 0xAB);
  std::vector<uint8_t> w = writeLinkCommand(10, data.data(), data.size());
  ASSERT_EQ(w.size(), 5 + kFragment);
  EXPECT_EQ(std::vector<uint8_t>(w.begin(), w.begin() + 5),
            (std::vector<uint8_t>{0x04, 0x05, 3, 0, 10}));
  std::vector<uint8_t> o = openCommand(std::string(80, 'R'));
  ASSERT_EQ(o.size(), kOpenSize);
  EXPECT_EQ(std::string(o.begin() + 32, o.begin() + 40), "        ");
  EXPECT_EQ(o[40], kOpen);
  EXPECT_EQ(std::string(o.begin() + 41, o.begin() + 105), std::string(64, 'R'));
  EXPECT_EQ(o[105], 0) << "the name stays NUL-terminated";
}

TEST(LinkopsPackets, TheReaderReassemblesPacketsHoweverTheStreamIsCut) {
  std::vector<uint8_t> stream = {0, 6, 0x44, 0, 'h', 'i',            // ReadLink reply
                                 0, 8, 0x80, 0, 'n', 'o', 't', 'e',  // Message
                                 0, 6, 0x43, 0, 0,   2};             // WriteLink reply
  for (size_t piece : {size_t{1}, size_t{3}, stream.size()}) {
    PacketReader r;
    std::vector<Packet> got;
    for (size_t i = 0; i < stream.size(); i += piece) {
      r.feed(stream.data() + i, std::min(piece, stream.size() - i));
      while (auto p = r.next()) got.push_back(*p);
    }
    ASSERT_EQ(got.size(), 3u) << piece;
    EXPECT_EQ(got[0].tag, kReadLinkReply);
    EXPECT_EQ(got[0].body, (std::vector<uint8_t>{0, 'h', 'i'}));
    EXPECT_EQ(got[1].tag, kMessage);
    EXPECT_EQ(got[2].body, (std::vector<uint8_t>{0, 0, 2}));
    EXPECT_FALSE(r.partial());
  }
}

TEST(LinkopsPackets, TheReaderRefusesSizesAndTagsNoAdapterSends) {
  const std::vector<uint8_t> cases[] = {
      {0, 3, 0x42},        // shorter than any reply
      {0x04, 0x12, 0x80},  // longer than a fragment and its header
      {0, 4, 0x99, 0},     // unknown tag
      {0, 4, 0x01, 0},     // a command's tag
      {0, 7, 0x43},        // a WriteLink reply is 6 bytes
      {0x04, 0x05, 0x44},  // a ReadLink reply of 1025 data bytes
      {0, 9, 0x82},        // an ErrorTransition is 8 bytes
  };
  for (const auto& c : cases) {
    PacketReader r;
    r.feed(c.data(), c.size());
    EXPECT_THROW(r.next(), ProtocolError) << int(c[2]);
  }
}

}  // namespace
}  // namespace vx::linkops
