// Reads texts as hexadecimal, one per line, converts each with the mail
// client's ISO-2022-JP conversion and writes the result as hexadecimal,
// one line each. A test compares the results with another converter.
#include <winsock2.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "notify/mail_client.h"

namespace {
int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

int main() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::string line, out;
  static const char kHex[] = "0123456789abcdef";
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string source;
    for (size_t i = 0; i + 1 < line.size(); i += 2) {
      int high = Nibble(line[i]), low = Nibble(line[i + 1]);
      if (high < 0 || low < 0) return 2;
      source += static_cast<char>(high * 16 + low);
    }
    kestrelon::MailClient::ToIso2022Jp(source.c_str(), out);
    std::string hex;
    for (unsigned char c : out) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    hex += '\n';
    std::fwrite(hex.data(), 1, hex.size(), stdout);
  }
  return 0;
}
