// Reads a fuzzer's input as a sequence of small decisions and byte strings,
// so that one input drives every parameter of a call. Reading past the end
// gives zeros and empty strings: every input is a valid case.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return at_ >= size_; }

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

  uint16_t Word() {
    uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }

  int32_t Int() {
    uint32_t value = Word();
    value |= static_cast<uint32_t>(Word()) << 16;
    return static_cast<int32_t>(value);
  }

  // The next length-prefixed string (one length byte, up to 255 bytes).
  std::string Short() { return Take(Byte()); }

  // Everything that is left.
  std::string Rest() { return Take(size_ - (at_ < size_ ? at_ : size_)); }

  std::string Take(size_t count) {
    size_t left = at_ < size_ ? size_ - at_ : 0;
    if (count > left) count = left;
    std::string text(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A C string never holds a NUL: the text up to the first one, as the code
// under test would see it.
inline std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

// Stops the fuzzer with a message when an invariant does not hold.
#define FUZZ_CHECK(condition)                                                   \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                                 \
      std::abort();                                                             \
    }                                                                           \
  } while (0)
