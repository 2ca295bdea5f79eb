/*
 * Builds the Base64 answers of a PLAIN and a CRAM-MD5 login, on Base64, MD5 and HMAC routines
 * written out here. For CRAM-MD5 the server's challenge is decoded, hashed with the password as
 * key, and sent back as user name and hex digest; PLAIN only joins and encodes its fields. Strings
 * serve as byte buffers throughout, so zero bytes inside them count. Nothing is kept between
 * calls.
 */
#include "notify/mail_auth.h"

#include <cstring>

namespace kestrelon {

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// c must be 1 to 31: at 0 the right shift would be by 32, which is undefined. The shifts in kShift
// run from 4 to 23.
uint32_t Rotate(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// One 64-byte block of MD5 (RFC 1321) into the state.
void Md5Block(uint32_t state[4], const unsigned char* block) {
  static const uint32_t kSine[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  static const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t m[16];
  // Words are little-endian: bytes 01 02 03 04 give 0x04030201. The top byte is cast first because
  // a promoted int could be shifted into its sign bit.
  for (int i = 0; i < 16; ++i)
    m[i] = block[4 * i] | (block[4 * i + 1] << 8) | (block[4 * i + 2] << 16) |
           (static_cast<uint32_t>(block[4 * i + 3]) << 24);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Four rounds of 16 steps, each with its own mixing function and its own order of the message
  // words: step 17 takes word (5 * 17 + 1) % 16 = 6.
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The old d is saved before the registers move along, since it becomes a only after the old a
    // has been used.
    uint32_t next = d;
    d = c;
    c = b;
    b = b + Rotate(a + f + kSine[i] + m[g], kShift[i]);
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

std::string Base64Encode(const std::string& data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t len = data.size();
  // A last group of one or two bytes is filled with zero bits and marked by padding: the single
  // byte 0x4D becomes "TQ==".
  for (size_t i = 0; i < len; i += 3) {
    uint32_t v = static_cast<uint32_t>(p[i]) << 16;
    if (i + 1 < len) v |= static_cast<uint32_t>(p[i + 1]) << 8;
    if (i + 2 < len) v |= p[i + 2];
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < len ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < len ? kBase64[v & 63] : '=';
  }
  return out;
}

bool Base64Decode(const std::string& text, std::string& data) {
  data.clear();
  uint32_t acc = 0;
  int bits = 0;
  size_t padding = 0;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
    if (ch == '=') {
      ++padding;
      continue;
    }
    // strchr would find the terminator for a zero byte and yield index 64, so that byte is refused
    // beforehand.
    const char* at = ch != '\0' ? std::strchr(kBase64, ch) : nullptr;
    if (at == nullptr || padding > 0) return false;
    // Old bits run off the top of acc harmlessly; only the lowest bits are still to be output.
    acc = (acc << 6) | static_cast<uint32_t>(at - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      data += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Six bits left over mean a lone last character, too little for a byte. Missing padding is
  // accepted: "TQ" decodes like "TQ==".
  return padding <= 2 && bits < 6;
}

std::string Md5(const std::string& data) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::string padded = data;
  // The marker and zeros leave 8 bytes of the last block for the length, so 55 bytes of data fit
  // one block and 56 need two.
  padded += '\x80';
  while (padded.size() % 64 != 56) padded += '\0';
  uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  for (int i = 0; i < 8; ++i) padded += static_cast<char>((bits >> (8 * i)) & 0xFF);
  for (size_t at = 0; at < padded.size(); at += 64)
    Md5Block(state, reinterpret_cast<const unsigned char*>(padded.data()) + at);
  Wipe(padded);
  std::string digest;
  for (uint32_t word : state)
    for (int i = 0; i < 4; ++i) digest += static_cast<char>((word >> (8 * i)) & 0xFF);
  return digest;
}

std::string HmacMd5(const std::string& key, const std::string& message) {
  // A key over 64 bytes is replaced by its 16-byte digest; the resize then fills any shorter key
  // with zeros to one block.
  std::string k = key.size() > 64 ? Md5(key) : key;
  k.resize(64, '\0');
  std::string inner(64, '\0'), outer(64, '\0');
  for (int i = 0; i < 64; ++i) {
    inner[i] = static_cast<char>(k[i] ^ 0x36);
    outer[i] = static_cast<char>(k[i] ^ 0x5c);
  }
  std::string innerHash = Md5(inner + message);
  std::string result = Md5(outer + innerHash);
  Wipe(k);
  Wipe(inner);
  Wipe(outer);
  return result;
}

std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that bytes from 0x80 up cannot give a negative index.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string AuthPlainResponse(const std::string& user, const std::string& password) {
  // The zero bytes are built by count, because a "\0" literal would add nothing. The field before
  // the first one stays empty.
  std::string raw = std::string(1, '\0') + user + std::string(1, '\0') + password;
  std::string encoded = Base64Encode(raw);
  Wipe(raw);
  return encoded;
}

bool CramMd5Response(const std::string& challenge64, const std::string& user,
                     const std::string& password, std::string& response) {
  std::string challenge;
  // On a malformed challenge response is left as it was.
  if (!Base64Decode(challenge64, challenge)) return false;
  std::string answer = user + " " + ToHex(HmacMd5(password, challenge));
  response = Base64Encode(answer);
  Wipe(answer);
  return true;
}

void Wipe(std::string& secret) {
  // Volatile stores, so that they are not dropped as dead before the free.
  volatile char* p = secret.empty() ? nullptr : &secret[0];
  // Must run before clear(), which sets the size this loop depends on to zero.
  for (size_t i = 0; i < secret.size(); ++i) p[i] = '\0';
  secret.clear();
}

}  // namespace kestrelon
