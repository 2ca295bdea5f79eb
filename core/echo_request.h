// The ICMP echo request the probe sends, and its Internet checksum. No
// Windows calls, so both build and are tested natively too. The probe hands
// the system's echo API the data part; the whole request with its header
// is what the raw-socket probe of earlier versions sent (the benchmark
// still measures it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrelon {

// The request is built in a buffer of an Ethernet frame's size; only its
// first 44 bytes go out: type 8, code 0, checksum, identifier 0, sequence
// 0, the tick count (least significant byte first) and 32 bytes of 'X'.
constexpr size_t kFrameSize = 1514;
constexpr size_t kEchoRequestSize = 44;
// What follows the 8-byte header: the tick count and the filler.
constexpr size_t kEchoDataSize = kEchoRequestSize - 8;

// RFC 1071 checksum of length bytes: 16-bit words in memory order, an odd
// last byte added by itself, carries folded twice. The result is in the
// same byte order as the words were read, ready to be stored as it is.
uint16_t IcmpChecksum(const void* data, size_t length);

// Fills data (kEchoDataSize bytes) with the tick count, least significant
// byte first, and 32 bytes of 'X': the echo API adds the header (type,
// code, checksum, its own identifier and sequence).
void BuildEchoData(unsigned char* data, uint32_t tick);

// Fills frame (kFrameSize bytes) with a request stamped with tick, its
// checksum computed over the 44 bytes.
void BuildEchoRequest(unsigned char* frame, uint32_t tick);

}  // namespace kestrelon
