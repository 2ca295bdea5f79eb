#include "core/echo_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using kestrelon::BuildEchoRequest;
using kestrelon::IcmpChecksum;

namespace {

uint16_t Stored(uint8_t first, uint8_t second) {
  const uint8_t bytes[2] = {first, second};
  uint16_t word;
  std::memcpy(&word, bytes, 2);
  return word;
}

}  // namespace

TEST(IcmpChecksum, KnownSumsInMemoryOrder) {
  // RFC 1071's example: the words sum to dd f2, so the checksum is 22 0d.
  const uint8_t rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(IcmpChecksum(rfc, sizeof rfc), Stored(0x22, 0x0d));
  // An odd last byte is the first byte of a word whose second byte is 0.
  const uint8_t odd[] = {0x00, 0x01, 0xf2};
  EXPECT_EQ(IcmpChecksum(odd, sizeof odd), Stored(0x0d, 0xfe));
  // Carries that need the second fold.
  const uint8_t carry[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x01};
  EXPECT_EQ(IcmpChecksum(carry, sizeof carry), Stored(0xff, 0xfe));
  EXPECT_EQ(IcmpChecksum(rfc, 0), 0xFFFF);
}

TEST(IcmpChecksum, LongBuffersKeepTheirCarries) {
  std::vector<uint8_t> ones(200000, 0xff);
  EXPECT_EQ(IcmpChecksum(ones.data(), ones.size()), 0);
  std::vector<uint8_t> big(1 << 20, 0x80);
  // 2^19 words of 80 80 fold to 0x8080 * 8 = 0x0404 (2^16 counts as 1).
  EXPECT_EQ(IcmpChecksum(big.data(), big.size()), Stored(0xfb, 0xfb));
}

TEST(EchoRequest, LayoutAndAChecksumThatVerifies) {
  std::vector<uint8_t> frame(kestrelon::kFrameSize, 0xEE);
  BuildEchoRequest(frame.data(), 0x04030201u);
  const uint8_t head[] = {8, 0};
  EXPECT_EQ(std::memcmp(frame.data(), head, 2), 0);
  const uint8_t idSeq[] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(frame.data() + 4, idSeq, 4), 0);
  const uint8_t tick[] = {1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(frame.data() + 8, tick, 4), 0);
  for (size_t i = 12; i < 44; ++i) EXPECT_EQ(frame[i], 0x58) << i;
  for (size_t i = 44; i < frame.size(); ++i) ASSERT_EQ(frame[i], 0) << i;
  // A receiver sums the request with its checksum in place and gets 0.
  EXPECT_EQ(IcmpChecksum(frame.data(), 44), 0);
}
