// Template expansion in a buffer of exactly the caller's capacity (the
// buffer is its own heap block, so a write past it is caught): the text
// stays NUL-terminated inside the capacity, is what plain replacement gives
// whenever that fits, and is cut only on a character boundary.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/templates.h"
#include "notify/text_util.h"
#include "fuzz_input.h"
#include "notify/iso2022jp.h"

using namespace kestrelon;

namespace {

// One replacement pass over an unbounded string, left to right, never
// looking into what was just inserted.
std::string ReplaceEvery(const std::string& text, const std::string& token,
                         const std::string& value) {
  std::string out;
  size_t at = 0, found;
  while ((found = text.find(token, at)) != std::string::npos) {
    out.append(text, at, found - at);
    out += value;
    at = found + token.size();
  }
  out.append(text, at, std::string::npos);
  return out;
}

size_t PickCap(FuzzInput& input) {
  switch (input.Byte() % 4) {
    case 0: return 1 + input.Byte() % 16;  // tiny buffers: every cut
    case 1: return 1 + input.Word() % 2048;
    case 2: return kTextCap;               // the messenger text
    default: return 64 + input.Byte();
  }
}

// True when every lead byte of text has a trail byte after it: only then
// are there characters whose middle a cut could fall into.
bool WellFormed(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsCp932Lead(static_cast<unsigned char>(text[i]))) continue;
    if (i + 1 >= text.size() || !IsCp932Trail(static_cast<unsigned char>(text[i + 1]))) return false;
    ++i;
  }
  return true;
}

void CheckCutText(const char* text, size_t cap, bool wellFormed) {
  size_t length = std::strlen(text);
  FUZZ_CHECK(length < cap);
  if (wellFormed) FUZZ_CHECK(Cp932Prefix(text, length, length) == length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const bool single = input.Byte() & 1;
  const size_t cap = PickCap(input);
  TemplateTime now{};
  if (input.Byte() & 1) {
    now = {input.Int(), input.Int(), input.Int(), input.Int(), input.Int(), input.Int()};
  } else {
    now = {2000 + input.Byte(), 1 + input.Byte() % 12, 1 + input.Byte() % 31,
           input.Byte() % 24, input.Byte() % 60, input.Byte() % 60};
  }
  const std::string host = UpToNul(input.Short());
  const std::string original = UpToNul(input.Rest());

  // The caller's buffer: the text as far as it fits, as a caller fills it.
  std::unique_ptr<char[]> text(new char[cap]);
  size_t filled = original.size() < cap - 1 ? original.size() : cap - 1;
  std::memcpy(text.get(), original.data(), filled);
  text[filled] = '\0';
  const std::string before(text.get());
  const bool wellFormed = WellFormed(before) && WellFormed(host);

  if (single) {
    // One token at a time, as the repeated single replacement goes.
    size_t position = 0;
    int rounds = 0;
    while (ReplaceToken("%host%", host.c_str(), text.get(), cap, &position) == 1) {
      FUZZ_CHECK(position <= std::strlen(text.get()));
      FUZZ_CHECK(++rounds <= static_cast<int>(cap));
    }
    FUZZ_CHECK(std::strlen(text.get()) < cap);
    std::string expected = ReplaceEvery(before, "%host%", host);
    if (expected.size() < cap) FUZZ_CHECK(expected == text.get());
    else CheckCutText(text.get(), cap, wellFormed);
    return 0;
  }

  ExpandTemplatesWith(text.get(), cap, host.c_str(), now);

  char date[64], time[64];
  std::snprintf(date, sizeof date, "%d/%d/%d", now.year, now.month, now.day);
  std::snprintf(time, sizeof time, "%d:%02d:%02d", now.hour, now.minute, now.second);
  std::string hostValue = host.substr(0, Cp932Prefix(host.data(), host.size(), kTextCap - 1));
  std::string afterHost = ReplaceEvery(before, "%host%", hostValue);
  std::string afterDate = ReplaceEvery(afterHost, "%date%", date);
  std::string expected = ReplaceEvery(afterDate, "%time%", time);
  const bool fits = afterHost.size() < cap && afterDate.size() < cap && expected.size() < cap;
  if (fits) {
    FUZZ_CHECK(expected == text.get());
  } else {
    CheckCutText(text.get(), cap, wellFormed);
    // The last pass leaves no token of its own behind, cut or not.
    FUZZ_CHECK(std::strstr(text.get(), "%time%") == nullptr);
  }
  return 0;
}
