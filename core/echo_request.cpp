#include "core/echo_request.h"

#include <cstring>

namespace kestrelon {

uint16_t IcmpChecksum(const void* data, size_t length) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  uint32_t sum = 0;
  size_t at = 0;
  for (; at + 1 < length; at += 2) {
    uint16_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    sum += word;
    // Folding as we go keeps the sum right for buffers of any length.
    if (sum & 0x80000000u) sum = (sum & 0xFFFFu) + (sum >> 16);
  }
  if (at < length) {
    // The odd byte counts as it lies in memory: the first byte of a word.
    uint16_t word = 0;
    std::memcpy(&word, bytes + at, 1);
    sum += word;
  }
  sum = (sum & 0xFFFFu) + (sum >> 16);
  sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFFu);
}

void BuildEchoData(unsigned char* data, uint32_t tick) {
  for (int i = 0; i < 4; ++i) data[i] = static_cast<unsigned char>(tick >> (8 * i));
  std::memset(data + 4, 0x58, kEchoDataSize - 4);
}

void BuildEchoRequest(unsigned char* frame, uint32_t tick) {
  std::memset(frame, 0, kFrameSize);
  frame[0] = 8;  // echo request
  frame[1] = 0;
  // Identifier and sequence stay 0: no sequence is kept between probes.
  BuildEchoData(frame + 8, tick);
  uint16_t checksum = IcmpChecksum(frame, kEchoRequestSize);
  std::memcpy(frame + 2, &checksum, sizeof checksum);
}

}  // namespace kestrelon
